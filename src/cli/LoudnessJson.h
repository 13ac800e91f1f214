#pragma once
// JSON form of the loudness figures, as `quorvel analyze --json` prints them under "loudness".

#include "analysis/LoudnessResult.h"
#include "cli/AnalysisJson.h"

namespace quorvel::cli {

// Non-finite numbers become null; an absent integrated loudness is omitted; the momentary and
// short-term series are included only when series is true.
Json toJson(const LoudnessResult& result, bool series);

} // namespace quorvel::cli

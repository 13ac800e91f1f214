#pragma once
// JSON forms of the analysis records, as `quorvel analyze --json` prints them: snake_case keys,
// absent fields omitted, non-finite numbers as null.

#include <nlohmann/json.hpp>

#include "analysis/AcousticFeatures.h"
#include "analysis/Analysis.h"
#include "analysis/QualityVerdict.h"
#include "wavmeta/FileTags.h"

namespace quorvel::cli {

using Json = nlohmann::ordered_json;

Json toJson(const Analysis& analysis);
Json toJson(const FileTags& tags);
Json toJson(const AcousticFeatures& features);
Json toJson(const QualityVerdict& verdict);

} // namespace quorvel::cli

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

// Readable multi-line text of a JSON object, for the command line without --json.
void writeText(std::ostream& out, const Json& value, int indent = 0);

} // namespace quorvel::cli

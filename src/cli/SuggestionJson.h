#pragma once
// The JSON form of a naming suggestion: what `suggest --json` prints and `file --suggestion` reads.

#include <optional>
#include <string>
#include <string_view>

#include "cli/AnalysisJson.h"
#include "naming/UCSSuggestion.h"

namespace quorvel::cli {

Json toJson(const UCSSuggestionResult& result);

// The suggestion the text holds, with the service's defaults for absent or mistyped fields; nothing
// when the text is not a JSON object with a "candidates" array of objects.
std::optional<UCSSuggestionResult> suggestionFromJson(std::string_view text);

} // namespace quorvel::cli

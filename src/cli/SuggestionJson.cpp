#include "cli/SuggestionJson.h"

#include "naming/ClaudeClient.h"

namespace quorvel::cli {

Json toJson(const UCSSuggestionResult& r) {
    Json candidates = Json::array();
    for (const auto& c : r.candidates)
        candidates.push_back({{"category", c.category},
                              {"subcategory", c.subcategory},
                              {"fx_name", c.fxName},
                              {"variation", c.variation},
                              {"suggested_name", c.suggestedName},
                              {"confidence", c.confidence},
                              {"reasoning", c.reasoning}});
    return {{"content_type", r.contentType},
            {"description", r.description},
            {"keywords", r.keywords},
            {"candidates", candidates}};
}

std::optional<UCSSuggestionResult> suggestionFromJson(std::string_view text) {
    return ClaudeClient::parseSuggestion(text);
}

} // namespace quorvel::cli

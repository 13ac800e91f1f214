#include "cli/SuggestionJson.h"

#include "naming/ClaudeClient.h"
#include "naming/UcsList.h"

namespace quorvel::cli {

Json toJson(const UCSSuggestionResult& r) {
    Json candidates = Json::array();
    for (const auto& c : r.candidates) {
        // Whether the pair is in the shipped UCS list: its CatID, or null. Reading the JSON back
        // ignores both keys, so older output without them reads the same.
        const UcsCheck check = checkUcs(c);
        candidates.push_back({{"category", c.category},
                              {"subcategory", c.subcategory},
                              {"fx_name", c.fxName},
                              {"variation", c.variation},
                              {"suggested_name", c.suggestedName},
                              {"confidence", c.confidence},
                              {"reasoning", c.reasoning},
                              {"cat_id", check.catId ? Json(*check.catId) : Json(nullptr)},
                              {"valid", check.valid()}});
    }
    return {{"content_type", r.contentType},
            {"description", r.description},
            {"keywords", r.keywords},
            {"candidates", candidates}};
}

std::optional<UCSSuggestionResult> suggestionFromJson(std::string_view text) {
    return ClaudeClient::parseSuggestion(text);
}

} // namespace quorvel::cli

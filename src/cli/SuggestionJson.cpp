#include "cli/SuggestionJson.h"

namespace quorvel::cli {

namespace {

std::string textOr(const Json& object, const char* key, std::string fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

} // namespace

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
    const Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    auto list = j.find("candidates");
    if (list == j.end() || !list->is_array()) return std::nullopt;
    UCSSuggestionResult r;
    r.contentType = textOr(j, "content_type", "other");
    r.description = textOr(j, "description", "");
    if (auto kw = j.find("keywords"); kw != j.end() && kw->is_array())
        for (const auto& w : *kw)
            if (w.is_string()) r.keywords.push_back(w.get<std::string>());
    for (const auto& c : *list) {
        if (!c.is_object()) return std::nullopt;
        UCSCandidate candidate;
        candidate.category = textOr(c, "category", "MISC");
        candidate.subcategory = textOr(c, "subcategory", "");
        candidate.fxName = textOr(c, "fx_name", "");
        candidate.variation = textOr(c, "variation", "");
        candidate.suggestedName = textOr(c, "suggested_name", "");
        if (auto conf = c.find("confidence"); conf != c.end() && conf->is_number())
            candidate.confidence = conf->get<double>();
        candidate.reasoning = textOr(c, "reasoning", "");
        r.candidates.push_back(std::move(candidate));
    }
    return r;
}

} // namespace quorvel::cli

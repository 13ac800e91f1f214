#include "wavmeta/FileTags.h"

#include "wavmeta/Text.h"

namespace quorvel {

std::vector<std::string> FileTags::descriptionParts(const std::string& description) {
    std::vector<std::string> parts;
    for (const auto& piece : text::split(description, "|", true)) {
        auto trimmed = text::trimBlanks(piece);
        if (!trimmed.empty()) parts.push_back(std::move(trimmed));
    }
    return parts;
}

FileTags FileTags::parse(const std::string& bextDescription, const std::optional<std::string>& ixmlNote) {
    FileTags tags;
    // The reader keeps a part that trims to nothing out of the tag search, exactly as an empty one.
    for (const auto& piece : text::split(bextDescription, "|", true)) {
        const std::string part = text::trimBlanks(piece);
        if (part.starts_with("UCS:")) tags.ucs = part.substr(4);
        else if (part.starts_with("QUALITY:")) tags.quality = text::asciiLower(part.substr(8));
        else if (part.starts_with("TYPE:")) tags.contentType = text::asciiLower(part.substr(5));
    }
    if (!ixmlNote) return tags;

    const std::string& note = *ixmlNote;
    std::string mark = aiMark;
    size_t at = note.find(mark);
    if (at == std::string::npos) {
        mark = legacyAIMark;
        at = note.find(mark);
    }
    if (at == std::string::npos) return tags;

    const std::string body = text::trimWhitespaceAndNewlines(std::string_view(note).substr(at + mark.size()));
    std::string description = body;
    const size_t kw = body.find(keywordsSeparator);
    if (kw != std::string::npos) {
        for (const auto& piece : text::split(std::string_view(body).substr(kw + std::string_view(keywordsSeparator).size()), ",", true))
            tags.keywords.push_back(text::trimBlanks(piece));
        description = text::trimBlanks(std::string_view(body).substr(0, kw));
    }
    if (!description.empty()) tags.aiDescription = description;
    return tags;
}

} // namespace quorvel

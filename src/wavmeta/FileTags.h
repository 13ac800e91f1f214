#pragma once
// The system's own tags as stored in a file: UCS, QUALITY and TYPE parts of the bext Description
// (parts separated by "|"), and the AI note inside the iXML NOTE. Reader and writer share these texts.

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct FileTags {
    static constexpr const char* aiMark = "[Quorvel AI]";
    static constexpr const char* legacyAIMark = "[Brindlo AI]";
    static constexpr const char* keywordsSeparator = "\xE2\x80\x94 Keywords:"; // "— Keywords:"
    static constexpr const char* partSeparator = " | ";

    std::optional<std::string> ucs;
    std::optional<std::string> quality;      // lower case
    std::optional<std::string> contentType;  // lower case
    std::optional<std::string> aiDescription;
    std::vector<std::string> keywords;

    static FileTags parse(const std::string& bextDescription, const std::optional<std::string>& ixmlNote);

    // Description parts: split at "|", blanks trimmed, empty parts dropped.
    static std::vector<std::string> descriptionParts(const std::string& description);
};

} // namespace quorvel

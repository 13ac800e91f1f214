#pragma once
// Small text helpers shared by the metadata readers and writers (UTF-8 strings).

#include <string>
#include <string_view>
#include <vector>
#include <span>
#include <cstdint>

namespace quorvel::text {

// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD.
std::string decodeUtf8Lossy(std::span<const uint8_t> bytes);

// Trims white space and line breaks (ASCII and the Unicode space/line separators) at both ends.
std::string trimWhitespaceAndNewlines(std::string_view s);
// Trims blanks only: spaces and tabs (and Unicode space separators), not line breaks.
std::string trimBlanks(std::string_view s);

std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);

// Splits at every occurrence of sep; with dropEmpty, empty pieces are left out.
std::vector<std::string> split(std::string_view s, std::string_view sep, bool dropEmpty);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

} // namespace quorvel::text

/*
 * Reads command-line numbers with std::from_chars, which ignores the locale, after dropping one
 * leading plus sign. The whole text must be consumed, and the value must lie within the bounds
 * (whole numbers) or be finite (real numbers); otherwise nothing is returned.
 */
#include "cli/Arguments.h"

#include <charconv>
#include <cmath>

namespace quorvel::cli {

namespace {

// from_chars takes a minus sign but no plus sign.
std::string_view withoutPlus(std::string_view text) {
    // E.g. "+5" becomes "5". "+-5" and "++5" are left as they are so that from_chars rejects them,
    // and a lone "+" stays and fails.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    return text;
}

} // namespace

std::optional<long long> wholeNumber(std::string_view text, long long low, long long high) {
    text = withoutPlus(text);
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || stop != end || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<double> realNumber(std::string_view text) {
    text = withoutPlus(text);
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace quorvel::cli

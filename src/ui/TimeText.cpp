/*
 * Converts between seconds and the text a user sees or types for a time. format writes
 * minutes:seconds.millis below an hour and adds hours from an hour up. parse accepts up to three
 * colon-separated pieces, an optional "s" or "ms" unit, any letter case and a comma as the decimal
 * point. It reads each number without regard to the process locale.
 */
#include "ui/TimeText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace quorvel::TimeText {

namespace {

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A whole piece in the C locale's floating-point form, independent of the process locale.
std::optional<double> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // One sign only, and no spelled-out infinities or NaNs: a time is digits.
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.')) return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // The whole piece must be consumed, so "12x" fails instead of reading as 12.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

std::string format(double seconds) {
    // Ten thousand hours is far beyond any file; the cap keeps the integer arithmetic defined.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    if (seconds > 3.6e7) seconds = 3.6e7;
    const long long ms = std::llround(seconds * 1000.0);
    const long long h = ms / 3'600'000;
    const long long m = ms / 60'000 - h * 60;
    // For 3723.5 s: ms is 3723500, h is 1, m is 62 − 60 = 2, sec is 3723 − 3720 = 3 and f is 500,
    // written "1:02:03.500". 75.25 s is written "1:15.250".
    const long long sec = ms / 1000 - (ms / 60'000) * 60;
    const long long f = ms % 1000;
    char buf[64];
    if (ms < 3'600'000) std::snprintf(buf, sizeof buf, "%lld:%02lld.%03lld", m, sec, f);
    else std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", h, m, sec, f);
    return buf;
}

std::optional<double> parse(std::string_view input) {
    std::string text(trimBlanks(input));
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        else if (c == ',') c = '.';
    }
    if (text.empty()) return std::nullopt;

    std::string_view t = text;
    if (endsWith(t, "ms")) {
        // "250ms" gives 0.25. If the part before "ms" is not a number, the trailing "s" is
        // stripped below and the leftover "m" makes the parse fail.
        if (auto v = number(trimBlanks(t.substr(0, t.size() - 2)))) return *v / 1000.0;
    }
    if (endsWith(t, "s")) t.remove_suffix(1);

    std::vector<std::string_view> pieces;
    size_t from = 0;
    for (;;) {
        const size_t colon = t.find(':', from);
        pieces.push_back(t.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
        if (pieces.size() > 3) return std::nullopt;
    }
    if (pieces.size() > 3) return std::nullopt;
    double total = 0;
    for (std::string_view piece : pieces) {
        const auto v = number(trimBlanks(piece));
        if (!v) return std::nullopt;
        // Each piece shifts the total one base-60 place: "1:02:03.5" is (1·60 + 2)·60 + 3.5 =
        // 3723.5.
        total = total * 60 + *v;
    }
    return total;
}

} // namespace quorvel::TimeText

/*
 * Provides text helpers for UTF-8 byte strings: a lossy decoder that keeps valid sequences and
 * puts U+FFFD in place of bad ones, trimming of ASCII and Unicode spaces from both ends, ASCII
 * case mapping, and splitting and joining on a separator. Trimming rests on spaceAt, which
 * measures one space character at a byte position so that the trim loop always steps by whole
 * characters.
 */
#include "wavmeta/Text.h"

#include <algorithm>
#include <cctype>

namespace quorvel::text {

// The lead byte sets how many continuation bytes must follow and the smallest code point that
// length may encode. Reserving the input size fits valid input, which copies one for one.
std::string decodeUtf8Lossy(std::span<const uint8_t> b) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(b.size());
    size_t i = 0;
    while (i < b.size()) {
        const uint8_t c = b[i];
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        size_t need;
        uint32_t cp, min;
        if ((c & 0xE0) == 0xC0) { need = 1; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { need = 2; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { need = 3; cp = c & 0x07; min = 0x10000; }
        else { out += replacement; ++i; continue; }
        size_t j = 1;
        // Stops at the first byte that is not a continuation, so j − 1 continuation bytes were
        // taken. For example, E2 82 41 leaves j at 2, gives one replacement for E2 82, and reads
        // 41 next as ASCII.
        for (; j <= need && i + j < b.size() && (b[i + j] & 0xC0) == 0x80; ++j)
            cp = (cp << 6) | (b[i + j] & 0x3F);
        if (j <= need) { // truncated or broken sequence: replace the maximal valid prefix
            out += replacement;
            i += j;
            continue;
        }
        // An overlong form (C0 80 decodes to 0, below min 0x80), a value past U+10FFFF or a
        // surrogate becomes one replacement for the whole sequence.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += replacement;
        } else {
            out.append(reinterpret_cast<const char*>(&b[i]), need + 1);
        }
        i += need + 1;
    }
    return out;
}

namespace {

// Length of the white-space character starting at s[i] (0 when none); lineBreaks selects whether
// line breaks count.
size_t spaceAt(std::string_view s, size_t i, bool lineBreaks) {
    const unsigned char c = s[i];
    if (c == ' ' || c == '\t') return 1;
    if (lineBreaks && (c == '\n' || c == '\r' || c == '\v' || c == '\f')) return 1;
    auto has = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
    if (has("\xC2\xA0")) return 2;                             // no-break space
    if (lineBreaks && has("\xC2\x85")) return 2;                 // next line
    if (has("\xE3\x80\x80")) return 3;                         // ideographic space
    if (s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size()) {
        const unsigned char d = s[i + 2];
        if (d <= 0x8A || d == 0xAF) return 3;                   // en quad … hair space, narrow nbsp
        if (lineBreaks && (d == 0xA8 || d == 0xA9)) return 3;   // line and paragraph separators
    }
    if (has("\xE2\x81\x9F")) return 3;                         // medium mathematical space
    return 0;
}

std::string trim(std::string_view s, bool lineBreaks) {
    size_t start = 0;
    while (start < s.size()) {
        size_t n = spaceAt(s, start, lineBreaks);
        if (n == 0) break;
        start += n;
    }
    size_t end = s.size();
    while (end > start) {
        // Walk back to the start of the last character.
        size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        // Strips the last character only when one space spans exactly from k to end, so a
        // multibyte character that merely begins like a space is kept.
        if (spaceAt(s, k, lineBreaks) != end - k) break;
        end = k;
    }
    return std::string(s.substr(start, end - start));
}

} // namespace

std::string trimWhitespaceAndNewlines(std::string_view s) { return trim(s, true); }
std::string trimBlanks(std::string_view s) { return trim(s, false); }

std::string asciiLower(std::string_view s) {
    std::string r(s);
    // Casting to unsigned char keeps bytes above 0x7F valid arguments to tolower.
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return r;
}

std::string asciiUpper(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return r;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, bool dropEmpty) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
        size_t next = s.find(sep, pos);
        std::string_view piece = s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        // Adjacent separators give empty pieces unless dropEmpty is set: "a,,b" on "," gives a,
        // "", b, or a, b. Input without the separator gives itself as one piece.
        if (!dropEmpty || !piece.empty()) parts.emplace_back(piece);
        if (next == std::string_view::npos) break;
        pos = next + sep.size();
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

} // namespace quorvel::text

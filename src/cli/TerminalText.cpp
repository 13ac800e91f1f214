/*
 * Turns text into printable UTF-8: sequence decodes one well-formed character, and terminalSafe
 * keeps it, turns a tab or line break into a space, or writes U+FFFD for a control character or
 * for each byte that starts no valid sequence.
 */
#include "cli/TerminalText.h"

#include <cstdint>

namespace quorvel::cli {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD

// Length of the well-formed UTF-8 sequence at s[i] and its code point, or 0 when it is not one.
size_t sequence(std::string_view s, size_t i, uint32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected before any byte past the end is read.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms, values above U+10FFFF and surrogates; for example C0 80 decodes to
    // 0, below its minimum 0x80, so it returns 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

} // namespace

std::string terminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t n = sequence(text, i, cp);
        if (n == 0) {
            out += replacement;
            // Only one byte is skipped, so the next byte is tried again as a sequence start: E2 28
            // gives U+FFFD and then "(".
            ++i;
            continue;
        }
        if (cp == '\t' || cp == '\n' || cp == '\r') {
            // "\r\n" is one line break.
            if (!(cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += ' ';
        } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            out += replacement;
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

} // namespace quorvel::cli

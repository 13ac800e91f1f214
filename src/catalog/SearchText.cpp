#include "catalog/SearchText.h"

#include <cstdint>

#include "naming/UnicodeAlnum.h"

namespace quorvel::catalog {

namespace {

// Decodes one UTF-8 scalar at text[i]; advances i. Returns U+FFFD for a byte that does not start a
// well-formed sequence (overlong forms, surrogates and values past U+10FFFF included).
char32_t nextScalar(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return uint8_t(text[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length = 0;
    char32_t c = 0, least = 0;
    if ((b0 & 0xE0) == 0xC0) length = 2, c = b0 & 0x1F, least = 0x80;
    else if ((b0 & 0xF0) == 0xE0) length = 3, c = b0 & 0x0F, least = 0x800;
    else if ((b0 & 0xF8) == 0xF0) length = 4, c = b0 & 0x07, least = 0x10000;
    if (length == 0 || i + std::size_t(length) > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const uint8_t b = byte(i + std::size_t(k));
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += std::size_t(length);
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Latin-1 Supplement and Latin Extended-A (U+00C0…U+017F) without their diacritics, lower case. The
// letters a description, a keyword or a file name of a European library is written in; other scripts
// keep their letters (lower-cased where the case pairs are regular).
constexpr const char* latinBase[] = {
    // U+00C0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    // U+00D0
    "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "ss",
    // U+00E0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    // U+00F0
    "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "y",
    // U+0100
    "a", "a", "a", "a", "a", "a", "c", "c", "c", "c", "c", "c", "c", "c", "d", "d",
    // U+0110
    "d", "d", "e", "e", "e", "e", "e", "e", "e", "e", "e", "e", "g", "g", "g", "g",
    // U+0120
    "g", "g", "g", "g", "h", "h", "h", "h", "i", "i", "i", "i", "i", "i", "i", "i",
    // U+0130
    "i", "i", "ij", "ij", "j", "j", "k", "k", "k", "l", "l", "l", "l", "l", "l", "l",
    // U+0140
    "l", "l", "l", "n", "n", "n", "n", "n", "n", "n", "n", "n", "o", "o", "o", "o",
    // U+0150
    "o", "o", "oe", "oe", "r", "r", "r", "r", "r", "r", "s", "s", "s", "s", "s", "s",
    // U+0160
    "s", "s", "t", "t", "t", "t", "t", "t", "u", "u", "u", "u", "u", "u", "u", "u",
    // U+0170
    "u", "u", "u", "u", "w", "w", "y", "y", "y", "z", "z", "z", "z", "z", "z", "s",
};

bool isCombiningDiacritic(char32_t c) {
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

char32_t lowerCase(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;   // Greek capitals
    if (c >= 0x410 && c <= 0x42F) return c + 32;                 // Cyrillic А…Я
    if (c >= 0x400 && c <= 0x40F) return c + 80;                 // Cyrillic Ѐ…Џ
    return c;
}

// Appends the folded form of one word character.
void appendFolded(std::string& word, char32_t c) {
    if (isCombiningDiacritic(c)) return; // "e" + U+0301 folds as "é" does
    if (c >= 0xC0 && c <= 0x17F) {
        if (const char* base = latinBase[c - 0xC0]) word += base;
        return;
    }
    appendUtf8(word, lowerCase(c));
}

template <typename Emit>
void forEachWord(std::string_view text, Emit emit) {
    std::string word;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = nextScalar(text, i);
        if (c != 0xFFFD && unicode::isLetterMarkOrNumber(c)) {
            appendFolded(word, c);
        } else if (!word.empty()) {
            emit(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) emit(std::move(word));
}

} // namespace

std::vector<std::string> foldedWords(std::string_view text) {
    std::vector<std::string> words;
    forEachWord(text, [&](std::string&& w) { words.push_back(std::move(w)); });
    return words;
}

std::string foldedText(std::string_view text) {
    std::string out;
    forEachWord(text, [&](std::string&& w) {
        if (!out.empty()) out += ' ';
        out += w;
    });
    return out;
}

} // namespace quorvel::catalog

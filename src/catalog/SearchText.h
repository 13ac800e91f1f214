#pragma once
// The words a catalog indexes and searches for. Index and query fold text the same way, here and not in
// a database's tokenizer, so that the SQLite and PostgreSQL catalogs find the same rows: a word is a run
// of letters, marks and numbers of any script; letters are lower-cased and Latin diacritics removed
// ("Éclair" → "eclair", "Straße" → "strasse"); every other character, and every byte that is not UTF-8,
// separates words.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::catalog {

// The folded words of text, in order (repeats kept).
std::vector<std::string> foldedWords(std::string_view text);

// The folded words of text joined by single spaces: what a full-text column stores.
std::string foldedText(std::string_view text);

} // namespace quorvel::catalog

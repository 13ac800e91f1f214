#pragma once
// What a user typed into a search, turned into full-text terms that no typed text can change the
// meaning of. Quotes, "*", "NEAR(", "-", "OR", colons and brackets are never operators: the text is cut
// into folded words (SearchText.h), every word must match, and the last one matches as a prefix, since
// the user may still be typing it. A word that is a UCS CatID ("DOORWood") also finds the files of
// that category by its words ("doors wood").
//
// The expressions below are built only from folded words (letters, marks and numbers), each inside
// double quotes, and are still bound as a statement parameter.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::catalog {

struct SearchTerm {
    std::string word;                  // folded
    bool prefix = false;               // the last word typed
    std::vector<std::string> catWords; // when word is a CatID: its category and subcategory words
};

// Words past this many are dropped: a pasted page still searches, by its first words.
inline constexpr std::size_t maxSearchTerms = 32;
// A word is cut to this many bytes (at a character boundary); no indexed word is that long.
inline constexpr std::size_t maxTermBytes = 100;

// The terms of typed text, repeats removed; empty when it holds no word.
std::vector<SearchTerm> searchTerms(std::string_view typed);

// An SQLite FTS5 MATCH expression: "door"* AND ("doorwood" OR ("doors" AND "wood")). Empty for no terms.
std::string fts5Expression(const std::vector<SearchTerm>& terms);

// A PostgreSQL to_tsquery('english', …) text: door:* & (doorwood | (doors & wood)). Empty for no terms.
std::string tsqueryExpression(const std::vector<SearchTerm>& terms);

// The CatID a folded word names (case ignored: "doorwood" → DOORWood's entry), with the folded words of
// its category and subcategory; empty when it names none.
std::vector<std::string> catIdWords(std::string_view foldedWord);

} // namespace quorvel::catalog

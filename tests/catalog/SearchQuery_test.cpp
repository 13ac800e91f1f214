// Typed text to full-text terms: folding, the last word as a prefix, CatIDs, and text full of query
// syntax that must stay words.

#include <gtest/gtest.h>

#include "catalog/SearchQuery.h"
#include "catalog/SearchText.h"

using namespace quorvel::catalog;

TEST(SearchText, FoldsCaseAndDiacriticsAndSplitsAtEverythingElse) {
    struct Case {
        const char* text;
        const char* folded;
    } cases[] = {
        {"Door Creak", "door creak"},
        {"Éclair Straße ÆON", "eclair strasse aeon"},
        {"e\xCC\x81t\xC3\xA9", "ete"},                 // combining acute and precomposed é fold alike
        {"Łódź—Żabka", "lodz zabka"},
        {"ДВЕРЬ скрип", "дверь скрип"},
        {"AMB_Forest-Night.wav", "amb forest night wav"},
        {"take\xFF\xFE" "2", "take 2"},                 // bytes that are not UTF-8 separate words
        {"\xC0\xAF" "x", "x"},                          // an overlong "/" is no character
        {"  \"*NEAR(-OR:^{}  ", "near or"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(foldedText(c.text), c.folded) << c.text;
}

TEST(SearchQuery, TypedTextBecomesQuotedWordsOnly) {
    struct Case {
        const char* typed;
        const char* fts5;
        const char* tsquery;
    } cases[] = {
        {"door creak", R"("door" AND "creak"*)", "'door' & 'creak':*"},
        {"Door CREAK ", R"("door" AND "creak"*)", "'door' & 'creak':*"},
        {"\"door", R"("door"*)", "'door':*"},
        {"door*", R"("door"*)", "'door':*"},
        {"NEAR(door creak)", R"("near" AND "door" AND "creak"*)", "'near' & 'door' & 'creak':*"},
        {"-door OR creak", R"("door" AND "or" AND "creak"*)", "'door' & 'or' & 'creak':*"},
        {"name:door ^x {a b}", R"("name" AND "door" AND "x" AND "a" AND "b"*)", "'name' & 'door' & 'x' & 'a' & 'b':*"},
        {"'; DROP TABLE files; --", R"("drop" AND "table" AND "files"*)", "'drop' & 'table' & 'files':*"},
        {"door door", R"("door"*)", "'door':*"},
        {"door creak door", R"("creak" AND "door"*)", "'creak' & 'door':*"},
        {"DOORWood", R"(("doorwood"* OR ("doors" AND "wood")))", "('doorwood':* | ('doors' & 'wood'))"},
        {"doorwood slam", R"(("doorwood" OR ("doors" AND "wood")) AND "slam"*)",
         "('doorwood' | ('doors' & 'wood')) & 'slam':*"},
        {"***", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const auto terms = searchTerms(c.typed);
        EXPECT_EQ(fts5Expression(terms), c.fts5) << c.typed;
        EXPECT_EQ(tsqueryExpression(terms), c.tsquery) << c.typed;
    }
}

TEST(SearchQuery, LongTextKeepsItsFirstWordsAndShortWords) {
    std::string typed;
    for (int i = 0; typed.size() < 10'000; ++i) typed += "w" + std::to_string(i) + " \"NEAR( ";
    const auto terms = searchTerms(typed);
    ASSERT_EQ(terms.size(), maxSearchTerms);
    EXPECT_EQ(terms.front().word, "w0");
    EXPECT_TRUE(terms.back().prefix);

    // One 10,000-character word is cut at a character boundary.
    std::string word;
    while (word.size() < 10'000) word += "\xC3\xA9"; // é
    const auto one = searchTerms("x" + word);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_LE(one[0].word.size(), maxTermBytes);
    EXPECT_EQ(foldedText(one[0].word), one[0].word) << "a cut left half a character";
}

// The verbs' shared reading of options and numbers.

#include <gtest/gtest.h>

#include <limits>

#include "cli/Arguments.h"

using namespace quorvel::cli;

// Each text goes through both parsers. wholeNumber accepts only [-10, LLONG_MAX], so "-11" fails
// as a whole number yet parses as a real. "99999999999999999999" exceeds long long but is a valid
// double (1e20). "1e999" overflows double and is rejected outright.
TEST(Arguments, NumbersAreTheWholeTextOrNothing) {
    constexpr long long big = std::numeric_limits<long long>::max();
    const struct {
        const char* text;
        std::optional<long long> whole; // within [-10, big]
        std::optional<double> real;
    } cases[] = {
        {"7", 7, 7.0},
        {"+7", 7, 7.0},
        {"-3", -3, -3.0},
        {"-11", std::nullopt, -11.0},
        {"0.25", std::nullopt, 0.25},
        {"1e3", std::nullopt, 1000.0},
        {".5", std::nullopt, 0.5},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {" 7", std::nullopt, std::nullopt},
        {"7 ", std::nullopt, std::nullopt},
        {"7s", std::nullopt, std::nullopt},
        {"1,5", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"1e999", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, 1e20},
    };
    for (const auto& c : cases) {
        // Labels any failure with the text being tested, since the loop shares one set of EXPECTs.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wholeNumber(c.text, -10, big), c.whole);
        EXPECT_EQ(realNumber(c.text), c.real);
    }
    // Both bounds are inclusive: 256 passes with a maximum of 256, while 257 and 0 fall just
    // outside [1, 256].
    EXPECT_EQ(wholeNumber("256", 1, 256), 256);
    EXPECT_EQ(wholeNumber("257", 1, 256), std::nullopt);
    EXPECT_EQ(wholeNumber("0", 1, 256), std::nullopt);
}

namespace {

// Walks the arguments as a verb does and writes down what it saw.
std::string walked(const std::vector<std::string>& args, bool equalsForm) {
    std::string seen;
    std::vector<std::string> words;
    // equalsForm decides whether "--out=value" is split into option and value or left as an
    // ordinary word.
    ArgWalk walk(args, equalsForm);
    while (walk.next()) {
        std::optional<std::string> value;
        // Tests run in order: the flag first, then the valued option, then "--". When "--" is
        // found, endOfOptions appends every remaining argument to words and the loop ends, so
        // later "--flag" and "--" come out as words.
        if (walk.is("--flag")) seen += "flag ";
        else if (walk.option("--out", value)) seen += "out=" + (value ? "[" + *value + "] " : std::string("missing "));
        else if (walk.endOfOptions(words)) break;
        else words.push_back(walk.arg());
    }
    // Words are listed after all options, so "a" given first still prints at the end.
    for (const auto& w : words) seen += "word=" + w + " ";
    return seen;
}

} // namespace

TEST(Arguments, OptionsValuesAndWords) {
    // Cases show that "--out=x=y" splits at the first '=' only, "--out=" yields an empty value,
    // and "--outer" is not taken for "--out". A trailing "--out" with nothing after it yields no
    // value, printed "missing".
    const struct {
        std::vector<std::string> args;
        bool equalsForm;
        const char* seen;
    } cases[] = {
        {{"a", "--out", "x", "--flag", "b"}, true, "out=[x] flag word=a word=b "},
        {{"--out=x=y", "--out="}, true, "out=[x=y] out=[] "},
        {{"--out=x"}, false, "word=--out=x "},
        {{"--outer"}, true, "word=--outer "},
        {{"--out", "--flag"}, true, "out=[--flag] "}, // a value may look like an option
        {{"--flag", "--out"}, true, "flag out=missing "},
        {{"a", "--", "--flag", "--out", "--"}, true, "word=a word=--flag word=--out word=-- "},
    };
    // Each case checks the whole trace string, so both order and spacing matter.
    for (const auto& c : cases) EXPECT_EQ(walked(c.args, c.equalsForm), c.seen);
}

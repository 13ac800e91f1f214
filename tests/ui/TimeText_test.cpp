// Time texts of the trim fields: formatting with and without hours, and every form the parser takes
// or refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/TimeText.h"

using namespace quorvel;

TEST(TimeText, FormatRoundsToMillisecondsAndAddsHoursFromOneHour) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {5, "0:05.000"},          {754.567, "12:34.567"},  {3723.5, "1:02:03.500"},
        {0.0005, "0:00.001"},     // half a millisecond goes up
        {3599.9996, "1:00:00.000"}, {3599.999, "59:59.999"}, {-3, "0:00.000"},
        {0, "0:00.000"},          {36000, "10:00:00.000"}, {std::numeric_limits<double>::quiet_NaN(), "0:00.000"},
        {std::numeric_limits<double>::infinity(), "0:00.000"},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeText::format(c.seconds), c.text) << c.seconds;
}

// The parser accepts a comma as the decimal mark, an "ms" or "s" suffix in any case, minutes past
// 59 ("1:75" = 75 + 60), a space after a colon, an exponent, a leading dot and a sign.
TEST(TimeText, ParseAcceptsTheTypedForms) {
    const struct {
        const char* text;
        double seconds;
    } cases[] = {
        {"15", 15},        {"0:15.250", 15.25}, {"250ms", 0.25},  {"250 MS", 0.25},   {"1,5", 1.5},
        {"15s", 15},       {"1:30s", 90},       {"1:02:03.5", 3723.5}, {"-2", -2},   {"  \t7 ", 7},
        {"1:75", 135},     {"+4", 4},           {"1e1", 10},      {".5", 0.5},        {"1: 30", 90},
        {"2.5MS", 0.0025},
    };
    for (const auto& c : cases) {
        const auto v = TimeText::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_DOUBLE_EQ(*v, c.seconds) << c.text;
    }
}

TEST(TimeText, ParseRefusesWhatItCannotRead) {
    // Among the refusals are more than three fields, empty fields around a colon, a unit alone or
    // "ms" after a colon, the words inf and nan, a doubled sign, an inner space, hex, and an
    // exponent that overflows.
    for (const char* text : {"1:2:3:4", "", "   ", "abc", "1::2", "1:30ms", "ms", "s", "inf", "nan", "--1", "1 5",
                             "0x10", "1e999", ":", "1:"})
        EXPECT_FALSE(TimeText::parse(text)) << '"' << text << '"';
}

TEST(TimeText, FormatThenParseGivesTheMillisecondsBack) {
    // Each of these values is a whole number of milliseconds, so formatting loses nothing and
    // parsing returns it within 1e-9.
    for (double s : {0.0, 0.001, 1.234, 59.999, 60.0, 3599.999, 3600.0, 7322.25}) {
        const auto v = TimeText::parse(TimeText::format(s));
        ASSERT_TRUE(v);
        EXPECT_NEAR(*v, s, 1e-9);
    }
}

// Decoding the bext record, its timecode, and the system's tags in the description and the AI note.

#include <gtest/gtest.h>

#include "support/Fixtures.h"
#include "wavmeta/BextData.h"
#include "wavmeta/FileTags.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

TEST(BextData, FieldsAreReadOnlyWhenTheRecordIsLongEnough) {
    struct Case { size_t size; bool description, originator, timeRef, loudness; };
    for (auto c : {Case{255, false, false, false, false}, Case{256, true, false, false, false},
                   Case{300, true, true, false, false}, Case{346, true, true, true, false},
                   Case{414, true, true, true, false}, Case{415, true, true, true, true}}) {
        BextData b(bextRecord("Rain", "Recorder", 48000, -2310, c.size));
        EXPECT_EQ(b.description == "Rain", c.description) << c.size;
        EXPECT_EQ(b.originator == "Recorder", c.originator) << c.size;
        EXPECT_EQ(b.timeReference == 48000, c.timeRef) << c.size;
        EXPECT_EQ(b.loudnessLUFS.has_value(), c.loudness) << c.size;
        EXPECT_EQ(b.raw.size(), c.size);
    }
    EXPECT_DOUBLE_EQ(*BextData(bextRecord("", "", 0, -2310)).loudnessLUFS, -23.1);
    EXPECT_FALSE(BextData(bextRecord("", "", 0, 0)).loudnessLUFS) << "0 means no loudness value";
    EXPECT_EQ(BextData(bextRecord("", "", (uint64_t(3) << 32) | 5)).timeReference, (uint64_t(3) << 32) | 5);
}

TEST(BextData, DescriptionDecoding) {
    // All 256 bytes used when there is no zero byte.
    EXPECT_EQ(BextData(bextRecord(std::string(256, 'x'), "", 0)).description, std::string(256, 'x'));
    EXPECT_EQ(BextData(bextRecord("  Take 3\r\n", "", 0)).description, "Take 3");
    // Invalid UTF-8 becomes U+FFFD, never a failure.
    EXPECT_EQ(BextData(bextRecord("caf\xE9 ok", "", 0)).description, "caf\xEF\xBF\xBD ok");
    EXPECT_EQ(BextData(bextRecord("Grüße", "", 0)).description, "Grüße");
    EXPECT_EQ(BextData(Bytes{}).description, "");
}

TEST(BextData, Timecode) {
    struct Case { uint64_t ref; double rate; const char* text; };
    for (auto c : {Case{48'024'000, 48000, "00:16:40:12"}, Case{172'800'000, 48000, "01:00:00:00"},
                   Case{12345, 0, "00:00:00:00"}, Case{0, 48000, "00:00:00:00"},
                   Case{uint64_t(48000) * 3600 * 100, 48000, "100:00:00:00"},
                   Case{~uint64_t(0), 1, "2500000000000000:00:00:00"}}) {
        BextData b(bextRecord("", "", c.ref));
        EXPECT_EQ(b.timecode(c.rate, 25), c.text) << c.ref;
    }
}

TEST(FileTags, DescriptionParts) {
    struct Case { const char* description; std::optional<std::string> ucs, quality, type; };
    const Case cases[] = {
        {"Rain on tin roof | UCS:WEATHER/RAIN | QUALITY:GOOD | TYPE:SFX", "WEATHER/RAIN", "good", "sfx"},
        {"ucs:WEATHER/RAIN", std::nullopt, std::nullopt, std::nullopt},
        {"UCS: WEATHER/RAIN", " WEATHER/RAIN", std::nullopt, std::nullopt},
        {"QUALITY:GOOD|QUALITY:NEEDS_POLISHING", std::nullopt, "needs_polishing", std::nullopt},
        {"||  |\tTYPE:AMBIENCE\t|", std::nullopt, std::nullopt, "ambience"},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        FileTags t = FileTags::parse(c.description, std::nullopt);
        EXPECT_EQ(t.ucs, c.ucs) << c.description;
        EXPECT_EQ(t.quality, c.quality) << c.description;
        EXPECT_EQ(t.contentType, c.type) << c.description;
    }
}

TEST(FileTags, AINote) {
    struct Case { const char* note; std::optional<std::string> description; std::vector<std::string> keywords; };
    const Case cases[] = {
        {"Recorded at dusk. [Quorvel AI] Heavy rain on a metal roof — Keywords: rain, roof,, metal",
         "Heavy rain on a metal roof", {"rain", "roof", "metal"}},
        {"[Quorvel AI] Rain — Keywords: rain, , metal", "Rain", {"rain", "", "metal"}},
        {"[Brindlo AI] Wind gusts", "Wind gusts", {}},
        {"[Quorvel AI]", std::nullopt, {}},
        {"Boom op on set", std::nullopt, {}},
        {"[quorvel ai] lower-case mark is not ours", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        FileTags t = FileTags::parse("", std::string(c.note));
        EXPECT_EQ(t.aiDescription, c.description) << c.note;
        EXPECT_EQ(t.keywords, c.keywords) << c.note;
    }
    EXPECT_FALSE(FileTags::parse("", std::nullopt).aiDescription);
}

} // namespace

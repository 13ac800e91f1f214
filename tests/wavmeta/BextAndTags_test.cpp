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
    EXPECT_FALSE(BextData(bextRecord("", "", 0, 0x7FFF)).loudnessLUFS) << "0x7FFF is a field without a value";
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

TEST(BextData, CodingHistoryLines) {
    struct Case { const char* algorithm; int64_t rate; std::optional<int> bits; int channels; const char* line; };
    const Case cases[] = {
        {"PCM", 48000, 24, 2, "A=PCM,F=48000,W=24,M=stereo,T=Quorvel 1.2.3; cut 1.000-5.000 s\r\n"},
        {"PCM", 44100, 16, 1, "A=PCM,F=44100,W=16,M=mono,T=Quorvel 1.2.3; cut 1.000-5.000 s\r\n"},
        // R 98 has no mode for more than two channels: none is claimed, the text gives the count.
        {"PCM", 96000, 32, 6, "A=PCM,F=96000,W=32,T=Quorvel 1.2.3; 6 channels; cut 1.000-5.000 s\r\n"},
        {"ULAW", 8000, std::nullopt, 1, "A=ULAW,F=8000,M=mono,T=Quorvel 1.2.3; cut 1.000-5.000 s\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BextData::codingHistoryLine(c.algorithm, c.rate, c.bits, c.channels, "Quorvel 1.2.3",
                                              "cut 1.000-5.000 s"),
                  c.line);
    // A comma would start a new field of the line.
    EXPECT_EQ(BextData::codingHistoryLine("PCM", 48000, 24, 2, "Quorvel 1,2", "cut"),
              "A=PCM,F=48000,W=24,M=stereo,T=Quorvel 1;2; cut\r\n");

    // Appending keeps the history, drops the zero padding and ends an unfinished last line first.
    auto withHistory = [](std::string history) {
        Bytes b = bextRecord("Rain", "", 0);
        b.insert(b.end(), history.begin(), history.end());
        return b;
    };
    const std::string line = "A=PCM,F=48000,W=24,M=stereo,T=x\r\n";
    struct Append { Bytes record; std::string history; };
    const Append appends[] = {
        {bextRecord("Rain", "", 0, 0, 602), line},
        {bextRecord("Rain", "", 0, 0, 500), line}, // a short record is completed first
        {withHistory(std::string("A=ANALOGUE,M=stereo\r\n\0\0\0", 24)), "A=ANALOGUE,M=stereo\r\n" + line},
        {withHistory("A=ANALOGUE,M=stereo"), "A=ANALOGUE,M=stereo\r\n" + line},
        {withHistory("A=ANALOGUE,M=stereo\r"), "A=ANALOGUE,M=stereo\r\n" + line},
    };
    for (const Append& a : appends) {
        const Bytes out = BextData::withCodingHistoryLine(a.record, line);
        EXPECT_EQ(BextData::codingHistory(out), a.history);
        EXPECT_EQ(out.size(), 602 + a.history.size()) << "ends with the line, no zero byte after it";
        EXPECT_EQ(BextData(out).description, "Rain");
    }
}

TEST(BextData, LoudnessFieldsAndVersion) {
    const BextData::Loudness values{-2305, 420, -103, -1877, -1990};
    // No record yet: a version 2 record with nothing but the figures.
    const Bytes made = BextData::withLoudness(std::nullopt, values);
    EXPECT_EQ(made.size(), 602u);
    EXPECT_EQ(BextData::version(made), 2);
    EXPECT_EQ(BextData::loudness(made), values);
    EXPECT_TRUE(BextData::carriesLoudness(made));
    EXPECT_DOUBLE_EQ(*BextData(made).loudnessLUFS, -23.05);

    // A version 1 record keeps everything else (its UMID, its history) and becomes version 2; a
    // later version stays as it is.
    Bytes v1 = bextRecord("Rain", "Rec", 77, 0, 640);
    v1[346] = 1;
    v1[400] = 0xAB;                       // inside the UMID
    v1[630] = 'H';                        // inside the history
    Bytes v1After = BextData::withLoudness(v1, values);
    EXPECT_EQ(BextData::version(v1After), 2);
    for (size_t i : {size_t(400), size_t(630)}) EXPECT_EQ(v1After[i], v1[i]);
    EXPECT_EQ(BextData(v1After).timeReference, 77u);
    Bytes v3 = made;
    v3[346] = 3;
    EXPECT_EQ(BextData::version(BextData::withLoudness(v3, values)), 3);

    // Only a version 2 record with some field set carries figures.
    EXPECT_FALSE(BextData::carriesLoudness(BextData::withLoudness(std::nullopt, BextData::Loudness{})));
    EXPECT_FALSE(BextData::carriesLoudness(v1)) << "version 1 holds no loudness fields";
    Bytes oneField = BextData::withLoudness(std::nullopt, BextData::Loudness{});
    oneField[420] = 0; // MaxShortTermLoudness 0x7F00
    EXPECT_TRUE(BextData::carriesLoudness(oneField));
    EXPECT_FALSE(BextData::loudness(bextRecord("", "", 0, 0, 421)));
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

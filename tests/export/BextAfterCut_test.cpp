// The bext record after a cut and after `tag --write-loudness`, read back by a parser of this file's
// own (RIFF walk and bext fields by their byte offsets, none of the wavmeta code) and, where they are
// installed, by ffprobe (Coding History, time reference) and mediainfo (loudness fields, version):
// the Coding History line, loudness figures that describe the cut and not the original, the audio
// bytes of the range, RIFF sizes and pad bytes, and files left whole when a step fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "analysis/BextLoudness.h"
#include "analysis/StreamAnalysis.h"
#include "cli/Cli.h"
#include "export/Exporter.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// --- The independent reader ------------------------------------------------------------------------

uint32_t u32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
int16_t i16(const Bytes& b, size_t at) { return int16_t(uint16_t(b[at] | b[at + 1] << 8)); }

struct RawChunk {
    std::string id;
    Bytes data;
};

// Every chunk of a RIFF/WAVE file, checking on the way what a strict reader relies on: the RIFF size
// is the file's length − 8, a chunk of odd size is followed by one zero pad byte, and the last chunk
// ends exactly at the end of the file.
std::vector<RawChunk> walk(const Bytes& file) {
    std::vector<RawChunk> chunks;
    EXPECT_GE(file.size(), 12u);
    if (file.size() < 12) return chunks;
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "WAVE");
    EXPECT_EQ(u32(file, 4), file.size() - 8) << "RIFF size";
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const size_t n = u32(file, at + 4);
        EXPECT_LE(at + 8 + n, file.size());
        if (at + 8 + n > file.size()) break;
        chunks.push_back({std::string(file.begin() + long(at), file.begin() + long(at) + 4),
                          Bytes(file.begin() + long(at) + 8, file.begin() + long(at + 8 + n))});
        if (n & 1) {
            EXPECT_LT(at + 8 + n, file.size()) << chunks.back().id << ": no pad byte";
            if (at + 8 + n < file.size()) {
                EXPECT_EQ(file[at + 8 + n], 0);
            }
        }
        at += 8 + n + (n & 1);
    }
    EXPECT_EQ(at, file.size()) << "the chunks do not end at the end of the file";
    return chunks;
}

const Bytes* chunk(const std::vector<RawChunk>& chunks, const std::string& id) {
    for (const auto& c : chunks)
        if (c.id == id) return &c.data;
    return nullptr;
}

struct RawBext {
    std::string description;
    uint64_t timeReference = 0;
    uint16_t version = 0;
    std::array<int16_t, 5> loudness{}; // value, range, true peak, momentary max, short-term max
    std::string history;               // up to the first zero byte
};

RawBext bextFields(const Bytes& b) {
    RawBext r;
    EXPECT_GE(b.size(), 602u);
    if (b.size() < 602) return r;
    r.description = std::string(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), 256));
    r.timeReference = u32(b, 338) | uint64_t(u32(b, 342)) << 32;
    r.version = uint16_t(b[346] | b[347] << 8);
    for (size_t i = 0; i < 5; ++i) r.loudness[i] = i16(b, 412 + 2 * i);
    r.history = std::string(b.begin() + 602, std::find(b.begin() + 602, b.end(), uint8_t(0)));
    return r;
}

// --- Fixtures ------------------------------------------------------------------------------------

constexpr int rate = 48000;
constexpr int16_t unset = 0x7FFF;
const std::string oldHistory = "A=ANALOGUE,M=stereo,T=Studer A816; SN1007\r\nA=PCM,F=48000,W=24,M=stereo,T=Recorder\r\n";

// A bext record of the given version with loudness fields and a Coding History ended by a zero byte.
Bytes bextV(uint16_t version, std::array<int16_t, 5> loudness, const std::string& history = oldHistory) {
    Bytes b = bextRecord("Rain on tin", "Recorder", 1000);
    b[346] = uint8_t(version);
    for (size_t i = 0; i < 5; ++i) {
        b[412 + 2 * i] = uint8_t(uint16_t(loudness[i]));
        b[413 + 2 * i] = uint8_t(uint16_t(loudness[i]) >> 8);
    }
    b.insert(b.end(), history.begin(), history.end());
    b.push_back(0);
    return b;
}

// Six seconds of stereo 24-bit audio, quiet for two seconds and loud after: a cut from 1 s to 5 s
// measures differently from the whole file.
Channels program() {
    Channels ch(2);
    for (int c = 0; c < 2; ++c) {
        ch[size_t(c)] = sine(440 + 110 * c, 0.05, rate, 2 * rate);
        const auto loud = whiteNoise(0.5, 4 * rate, uint32_t(c + 3));
        ch[size_t(c)].insert(ch[size_t(c)].end(), loud.begin(), loud.end());
    }
    return ch;
}

void writeBwf(const std::string& path, const Bytes& bext) {
    writeRiff(path, {{"fmt ", fmtChunk(2, rate, 24, false)}, {"bext", bext}, {"data", pcmData(program(), 24, false)}});
}

// What a fresh pass of the loudness meter over the file gives, in hundredths (rounded here, not by
// the code under test).
std::array<int16_t, 5> freshMeasurement(const std::string& path) {
    const auto pass = StreamAnalysis::run(path);
    EXPECT_TRUE(pass && pass->first);
    if (!pass || !pass->first) return {};
    const LoudnessResult& r = *pass->first;
    auto h = [](double v) { return int16_t(std::lround(v * 100)); };
    return {h(*r.integrated), h(r.lra), h(r.truePeakDB), h(r.momentaryMax), h(r.shortTermMax)};
}

void expectNear(const std::array<int16_t, 5>& got, const std::array<int16_t, 5>& want) {
    for (size_t i = 0; i < 5; ++i) EXPECT_LE(std::abs(got[i] - want[i]), 1) << "field " << i;
}

nlohmann::json toolJson(const std::string& command) {
    const auto r = runCommand(command);
    EXPECT_EQ(r.status, 0) << command;
    return nlohmann::json::parse(r.out, nullptr, false);
}

// --- Cuts ----------------------------------------------------------------------------------------

const std::regex historyLine(R"(A=PCM,F=48000,W=24,M=stereo,T=Quorvel \d+\.\d+\.\d+; cut 1\.000-5\.000 s\r\n)");

TEST(BextAfterCut, CopyAndTrimGetAHistoryLineAndLoudnessOfTheCut) {
    const std::array<int16_t, 5> sourceFigures{-2300, 500, -100, -2000, -2100};
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "trim in place" : "export");
        TempDir dir;
        const std::string source = dir.file("take.wav");
        writeBwf(source, bextV(2, sourceFigures));
        const Bytes sourceBytes = readBytes(source);
        const std::string result = inPlace ? source : dir.file("cut.wav");
        auto r = inPlace ? Exporter::trimInPlace(source, 1.0, 5.0)
                         : Exporter::exportFile(source, result, 1.0, 5.0, ExportFormat::same);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r->warnings.empty());

        const auto chunks = walk(readBytes(result));
        const Bytes* bext = chunk(chunks, "bext");
        const Bytes* data = chunk(chunks, "data");
        ASSERT_TRUE(bext && data);
        const RawBext fields = bextFields(*bext);
        EXPECT_EQ(fields.description, "Rain on tin");
        EXPECT_EQ(fields.timeReference, 1000u + 48000u);
        EXPECT_GE(fields.version, 2);
        // The old history as it was, then exactly one new line, and nothing after it.
        ASSERT_TRUE(fields.history.starts_with(oldHistory)) << fields.history;
        const std::string added = fields.history.substr(oldHistory.size());
        EXPECT_TRUE(std::regex_match(added, historyLine)) << added;
        EXPECT_EQ(bext->size(), 602 + fields.history.size());
        // The figures are those of the cut, not of the original.
        const auto cutFigures = freshMeasurement(result);
        expectNear(fields.loudness, cutFigures);
        EXPECT_NE(fields.loudness, sourceFigures);
        // The audio is the source's bytes of 1 s to 5 s, untouched.
        const size_t frameBytes = 6, sourceData = sourceBytes.size() - 6 * size_t(rate) * frameBytes;
        EXPECT_TRUE(*data == Bytes(sourceBytes.begin() + long(sourceData + rate * frameBytes),
                                   sourceBytes.begin() + long(sourceData + 5 * rate * frameBytes)));

        if (haveTool("ffprobe")) {
            auto j = toolJson("ffprobe -v error -show_entries format_tags=coding_history,time_reference -of json " +
                                    shellQuote(result));
            EXPECT_EQ(j["format"]["tags"]["coding_history"], fields.history);
            EXPECT_EQ(j["format"]["tags"]["time_reference"], "49000");
        }
        if (haveTool("mediainfo")) {
            auto j = toolJson("mediainfo --Output=JSON " + shellQuote(result));
            auto& tracks = j["media"]["track"];
            EXPECT_EQ(tracks[0]["extra"]["bext_Version"], std::to_string(fields.version));
            const char* names[] = {"LoudnessValue", "LoudnessRange", "MaxTruePeakLevel", "MaxMomentaryLoudness",
                                   "MaxShortTermLoudness"};
            for (size_t i = 0; i < 5; ++i) {
                char want[32];
                std::snprintf(want, sizeof want, "%.2f", fields.loudness[i] / 100.0);
                EXPECT_EQ(tracks[1]["extra"][names[i]], want) << names[i];
            }
        }
    }
}

// Records that hold no loudness figures get the history line and keep their fields as they were:
// version 0 and 1 have no such fields, and a version 2 record whose fields are all unset has none to
// bring up to date.
TEST(BextAfterCut, RecordsWithoutFiguresGetOnlyTheHistoryLine) {
    struct Case { const char* name; Bytes bext; std::string history; };
    const Case cases[] = {
        {"version 0 without history", bextRecord("Rain on tin", "Recorder", 1000), ""},
        {"version 1", bextV(1, {0, 0, 0, 0, 0}), oldHistory},
        {"version 2, every field unset", bextV(2, {unset, unset, unset, unset, unset}), oldHistory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBwf(dir.file("take.wav"), c.bext);
        auto r = Exporter::exportFile(dir.file("take.wav"), dir.file("cut.wav"), 1.0, 5.0, ExportFormat::same);
        ASSERT_TRUE(r) << r.error().message;
        const auto chunks = walk(readBytes(dir.file("cut.wav")));
        const Bytes* bext = chunk(chunks, "bext");
        ASSERT_TRUE(bext);
        const RawBext before = bextFields(c.bext), after = bextFields(*bext);
        EXPECT_EQ(after.version, before.version);
        EXPECT_EQ(after.loudness, before.loudness);
        EXPECT_EQ(Bytes(bext->begin() + 348, bext->begin() + 602), Bytes(c.bext.begin() + 348, c.bext.begin() + 602));
        ASSERT_TRUE(after.history.starts_with(c.history));
        EXPECT_TRUE(std::regex_match(after.history.substr(c.history.size()), historyLine)) << after.history;
    }
}

// A bext record that cannot be brought up to date fails the trim: the file stays byte for byte as it
// was and nothing of the attempt is left in its folder.
TEST(BextAfterCut, ARecordThatCannotBeUpdatedLeavesTheFileWhole) {
    TempDir dir;
    const std::string source = dir.file("take.wav");
    Bytes huge = bextV(2, {-2300, 500, -100, -2000, -2100});
    huge.resize(8'000'001, 0); // beyond what is read into memory
    writeBwf(source, huge);
    const Bytes before = readBytes(source);
    auto r = Exporter::trimInPlace(source, 1.0, 5.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "The file's metadata couldn't be carried into the copy: its bext record is too large to be updated for the cut");
    EXPECT_EQ(readBytes(source), before);
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path().filename() != "take.wav";
    EXPECT_EQ(entries, 0u);
}

// --- tag --write-loudness ------------------------------------------------------------------------

int tag(const std::vector<std::string>& args, std::string* err = nullptr) {
    std::vector<std::string> all{"tag"};
    all.insert(all.end(), args.begin(), args.end());
    std::ostringstream out, errors;
    const int status = cli::run(all, out, errors);
    if (err) *err = errors.str();
    return status;
}

TEST(WriteLoudness, MeasuresTheFileAndWritesAVersion2Record) {
    struct Case { const char* name; std::optional<Bytes> bext; };
    Bytes v0 = bextV(0, {0, 0, 0, 0, 0});
    v0[400] = 0x5A; // whatever a version 0 record holds stays
    const Case cases[] = {{"no bext", std::nullopt}, {"version 0 bext", v0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("take.wav");
        std::vector<Chunk> chunks{{"fmt ", fmtChunk(2, rate, 24, false)}};
        if (c.bext) chunks.push_back({"bext", *c.bext});
        chunks.push_back({"data", pcmData(program(), 24, false)});
        writeRiff(path, chunks);
        const auto before = walk(readBytes(path));
        const Bytes* audioBefore = chunk(before, "data");

        std::string err;
        ASSERT_EQ(tag({path, "--write-loudness"}, &err), 0) << err;
        const auto after = walk(readBytes(path));
        const Bytes* bext = chunk(after, "bext");
        ASSERT_TRUE(bext && chunk(after, "data"));
        EXPECT_EQ(*chunk(after, "data"), *audioBefore);
        const RawBext fields = bextFields(*bext);
        EXPECT_EQ(fields.version, 2);
        expectNear(fields.loudness, freshMeasurement(path));
        if (c.bext) {
            // Every byte but the version and the five fields is the record's own.
            Bytes expected = *c.bext;
            expected[346] = 2;
            std::copy(bext->begin() + 412, bext->begin() + 422, expected.begin() + 412);
            EXPECT_EQ(*bext, expected);
        } else {
            EXPECT_EQ(bext->size(), 602u);
            EXPECT_TRUE(std::all_of(bext->begin(), bext->begin() + 346, [](uint8_t b) { return b == 0; }));
        }
    }
}

TEST(WriteLoudness, FilesThatCannotTakeItAreLeftAlone) {
    TempDir dir;
    const std::string text = dir.file("notes.wav");
    writeBytes(text, Bytes{'h', 'e', 'l', 'l', 'o'});
    std::string err;
    EXPECT_EQ(tag({text, "--write-loudness"}, &err), 1);
    EXPECT_NE(err.find("not a RIFF/WAVE file"), std::string::npos) << err;
    EXPECT_EQ(readBytes(text), (Bytes{'h', 'e', 'l', 'l', 'o'}));

    // A WAV without audio has nothing to measure: it fails and stays as it was.
    const std::string empty = dir.file("empty.wav");
    writeRiff(empty, {{"fmt ", fmtChunk(1, rate, 16, false)}, {"data", {}}});
    const Bytes before = readBytes(empty);
    EXPECT_EQ(tag({empty, "--write-loudness"}, &err), 1);
    EXPECT_NE(err.find("nothing written"), std::string::npos) << err;
    EXPECT_EQ(readBytes(empty), before);
    EXPECT_EQ(tag({empty, "--write-loudness=yes"}, &err), 2) << "a switch takes no value";
}

TEST(WriteLoudness, HundredthsRoundToNearestAndStayInTheField) {
    struct Case { std::optional<double> level; int16_t stored; };
    const Case cases[] = {{-23.054, -2305}, {-23.125, -2313}, {23.125, 2313}, {0.004, 0}, {-400.0, -32768},
                          {400.0, 32766},   {std::nullopt, unset}, {-INFINITY, unset}, {NAN, unset}};
    for (const Case& c : cases) EXPECT_EQ(BextLoudness::hundredths(c.level), c.stored) << c.level.value_or(0);
}

} // namespace

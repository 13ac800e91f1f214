// `quorvel analyze` as other tools see it: JSON Lines in argument order, exit codes, and values
// that agree with independent readers.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "support/Fixtures.h"

using namespace quorvel::test;
using Json = nlohmann::json;

namespace {

// Parses each newline-ended line of the output as its own JSON document. std::getline yields no
// extra empty line after a final newline, but any blank or partial line would make Json::parse
// throw.
std::vector<Json> jsonLines(const std::string& out) {
    std::vector<Json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

// The binary path goes in unquoted, so callers must shell-quote every path they pass in args.
std::string quorvel(const std::string& args) { return std::string(QUORVEL_BINARY) + " " + args; }

// Twelve readable files plus one missing path, analysed by four workers, must still come back as
// thirteen lines in argument order. File i holds (12 - i) * 4000 frames at 8000 Hz, so f0 lasts 6
// s and f11 lasts 0.5 s, and the short late files tend to finish first.
TEST(AnalyzeCommand, JsonLinesStayInArgumentOrderWithJobs) {
    TempDir dir;
    std::vector<std::string> files;
    std::string args;
    for (int i = 0; i < 12; ++i) {
        files.push_back(dir.file("f" + std::to_string(i).append(".wav")));
        // Different lengths so that parallel workers finish out of order.
        writeWav(files.back(), {sine(440, 0.5, 8000, (12 - i) * 4000)}, 8000);
        args.append(" ").append(shellQuote(files.back()));
    }
    // The missing file is passed last, so its error line is expected at index 12.
    args += " " + shellQuote(dir.file("missing.wav"));
    // Standard error is discarded so that only the JSON lines reach r.out.
    auto r = runCommand(quorvel("analyze --json --jobs 4" + args) + " 2>/dev/null");
    // One failing file among readable ones gives exit status 1, not 2, and the other twelve are
    // still reported.
    EXPECT_EQ(r.status, 1) << "one unreadable file";
    auto lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 13u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(lines[size_t(i)]["path"], files[size_t(i)]);
        // The expected duration mirrors the frame count. For i = 3, (12 - 3) * 4000 = 36000 frames
        // / 8000 Hz = 4.5 s.
        EXPECT_DOUBLE_EQ(lines[size_t(i)]["analysis"]["audio"]["duration_sec"].get<double>(), (12 - i) * 0.5);
        EXPECT_FALSE(lines[size_t(i)].contains("error"));
    }
    EXPECT_EQ(lines[12]["path"], dir.file("missing.wav"));
    // A failed file gets an "error" string in place of the "analysis" object.
    EXPECT_TRUE(lines[12]["error"].is_string());
    EXPECT_FALSE(lines[12].contains("analysis"));
}

// Exit status 2 marks usage errors and 1 marks files that cannot be read. Each case is also
// matched by a fragment of its message.
TEST(AnalyzeCommand, ExitCodesAndMessages) {
    TempDir dir;
    const std::string wav = dir.file("ok.wav");
    writeWav(wav, {sine(440, 0.5, 8000, 8000)}, 8000);
    // Named .mp3 but filled with 500 bytes of 'z', so it is audio by name only.
    writeBytes(dir.file("fake.mp3"), Bytes(500, 'z'));
    struct Case { std::string args; int status; std::string stderrHas; };
    const Case cases[] = {
        {"analyze " + shellQuote(wav), 0, ""},
        {"analyze", 2, "Usage"},
        {"analyze --jobs 0 " + shellQuote(wav), 2, "--jobs"},
        {"analyze --bogus " + shellQuote(wav), 2, "unknown option"},
        {"analyze " + shellQuote(dir.file("nope.wav")), 1, "No such file"},
        {"analyze " + shellQuote(dir.path().string()), 1, "folder"},
        {"analyze " + shellQuote(dir.file("fake.mp3")), 1, "not a readable audio file"},
    };
    for (const auto& c : cases) {
        // The redirections apply left to right: stderr first joins the captured pipe, then stdout
        // goes to /dev/null, so r.out holds only the error text.
        auto r = runCommand(quorvel(c.args) + " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, c.status) << c.args;
        // The success case uses an empty fragment, which always matches because find("") returns
        // 0.
        EXPECT_NE(r.out.find(c.stderrHas), std::string::npos) << c.args << " → " << r.out;
    }
}

TEST(AnalyzeCommand, BextDescriptionAgreesWithMediainfo) {
    if (!haveTool("mediainfo")) GTEST_SKIP() << "mediainfo not installed";
    TempDir dir;
    const std::string wav = dir.file("m.wav");
    // The description contains a pipe and a UCS tag, so both readers must return the bext
    // Description unchanged as one string.
    writeWav(wav, {sine(440, 0.5, 48000, 4800)}, 48000, 16, false, {{"bext", bextRecord("Rain | UCS:WEATHER/RAIN", "Rec", 5)}});
    // .at(0) throws, failing the test, if the command printed no line at all.
    auto ours = jsonLines(runCommand(quorvel("analyze --json " + shellQuote(wav))).out).at(0);
    auto info = Json::parse(runCommand("mediainfo --Output=JSON " + shellQuote(wav)).out);
    EXPECT_EQ(ours["analysis"]["bext"]["description"], info["media"]["track"][0]["Description"]);
}

// The space in the file name checks that the text form prints the name as given.
TEST(AnalyzeCommand, TextFormIsReadable) {
    TempDir dir;
    const std::string wav = dir.file("take 1.wav");
    writeWav(wav, {sine(440, 0.5, 48000, 48000), sine(440, 0.5, 48000, 48000)}, 48000, 24, false,
             {{"bext", bextRecord("Door slam | QUALITY:GOOD", "Recorder", 48000)}});
    auto r = runCommand(quorvel("analyze " + shellQuote(wav)));
    ASSERT_EQ(r.status, 0);
    // A time reference of 48000 samples at 48000 Hz is one second, hence "Timecode: 00:00:01:00".
    for (const char* has : {"take 1.wav", "Sample rate: 48000 Hz", "Channels: 2", "Bit depth: 24-bit",
                            "Description: Door slam | QUALITY:GOOD", "Quality: good", "Timecode: 00:00:01:00"})
        EXPECT_NE(r.out.find(has), std::string::npos) << has << "\n" << r.out;
}

TEST(AnalyzeCommand, AgreesWithFfprobe) {
    if (!haveTool("ffprobe") || !haveTool("ffmpeg")) GTEST_SKIP() << "ffprobe not installed";
    TempDir dir;
    const std::string wav = dir.file("bwf.wav");
    // 132300 frames at 44100 Hz is 3 s of stereo 24-bit noise. The two channels use different
    // seeds.
    writeWav(wav, {whiteNoise(0.3, 132300), whiteNoise(0.3, 132300, 2)}, 44100, 24, false,
             {{"bext", bextRecord("Gravel footsteps", "Field Recorder", 123456789)}});
    const std::string mp3 = dir.file("c.mp3");
    // The MP3 is encoded from the same WAV, so both paths describe one sound.
    ASSERT_EQ(runCommand("ffmpeg -loglevel error -y -i " + shellQuote(wav) + " " + shellQuote(mp3)).status, 0);

    for (const std::string& path : {wav, mp3}) {
        auto ours = jsonLines(runCommand(quorvel("analyze --json " + shellQuote(path))).out).at(0);
        auto probe = Json::parse(runCommand("ffprobe -v quiet -print_format json -show_streams -show_format " + shellQuote(path)).out);
        const Json& stream = probe["streams"][0];
        // ffprobe reports sample_rate as a string, hence the std::stoi.
        EXPECT_EQ(ours["analysis"]["audio"]["sample_rate"].get<int>(), std::stoi(stream["sample_rate"].get<std::string>()));
        EXPECT_EQ(ours["analysis"]["audio"]["channels"].get<int>(), stream["channels"].get<int>());
        // ffprobe's container duration of an MP3 includes the encoder delay and padding; ours does not.
        const double tolerance = path == mp3 ? 0.06 : 1e-6;
        EXPECT_NEAR(ours["analysis"]["audio"]["duration_sec"].get<double>(), std::stod(stream["duration"].get<std::string>()), tolerance) << path;
        if (path == wav) {
            EXPECT_EQ(ours["analysis"]["audio"]["bit_depth"].get<int>(), stream["bits_per_sample"].get<int>());
            const Json& tags = probe["format"]["tags"];
            // FFmpeg names the bext Description "comment" and the Originator "encoded_by".
            EXPECT_EQ(ours["analysis"]["bext"]["description"], tags["comment"]);
            EXPECT_EQ(ours["analysis"]["bext"]["originator"], tags["encoded_by"]);
            // This line checks only what ffprobe reads back, confirming that the fixture wrote the
            // time reference into the bext chunk.
            EXPECT_EQ(std::stoull(tags["time_reference"].get<std::string>()), 123456789u);
        }
    }
}


// Cue points in the JSON: positions from the sample offsets in time order, labels from the adtl list
// (which may lie after the data chunk), points past the end of the file left out.
TEST(AnalyzeCommand, JsonListsCuePointsWithTheirLabels) {
    TempDir dir;
    const std::string path = dir.file("cues.wav");
    // Appends v as four bytes, least significant first, which is RIFF's little-endian order.
    auto u32 = [](Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    Bytes cue;
    // Only three 24-byte entries follow the count, so the reader has to stop at the end of the
    // chunk rather than trust the count.
    u32(cue, 99); // more points than the chunk holds
    // Each entry holds a cue id, a position, the "data" chunk id, a chunk start, a block start and
    // a sample offset. Offsets 6000 and 2000 at 8000 Hz are 0.75 s and 0.25 s, so time order puts
    // id 3 first. Offset 900000 lies far past the 8000 frames and is dropped.
    for (auto [id, offset] : std::vector<std::pair<uint32_t, uint32_t>>{{7, 6000}, {3, 2000}, {9, 900000}}) {
        u32(cue, id);
        u32(cue, 0);
        cue.insert(cue.end(), {'d', 'a', 't', 'a'});
        u32(cue, 0);
        u32(cue, 0);
        u32(cue, offset);
    }
    // An INFO list with an INAM "xyz" comes before the adtl list and must not be mistaken for cue
    // labels.
    Bytes info{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 4, 0, 0, 0, 'x', 'y', 'z', 0};
    // The labl size of 9 counts the 4-byte cue id, "Bang" and its NUL. Because 9 is odd, a pad
    // byte follows.
    Bytes adtl{'a', 'd', 't', 'l', 'l', 'a', 'b', 'l', 9, 0, 0, 0};
    u32(adtl, 7);
    for (char c : std::string("Bang")) adtl.push_back(uint8_t(c));
    adtl.push_back(0);
    adtl.push_back(0); // pad
    const auto signal = sine(440, 0.5, 8000, 8000);
    // Both LIST chunks are placed after the data chunk.
    writeRiff(path, {{"fmt ", fmtChunk(1, 8000, 16, false)}, {"cue ", cue}, {"data", pcmData({signal}, 16, false)},
                     {"LIST", info}, {"LIST", adtl}});
    auto r = runCommand(quorvel("analyze --json " + shellQuote(path)));
    ASSERT_EQ(r.status, 0);
    const Json cues = jsonLines(r.out).at(0)["analysis"]["cues"];
    ASSERT_EQ(cues.size(), 2u) << cues;
    EXPECT_DOUBLE_EQ(cues[0]["position_sec"].get<double>(), 0.25);
    // Cue id 3 has no labl entry, so its point has no "label" key.
    EXPECT_FALSE(cues[0].contains("label"));
    EXPECT_DOUBLE_EQ(cues[1]["position_sec"].get<double>(), 0.75);
    EXPECT_EQ(cues[1]["label"], "Bang");

    // Without a cue chunk there is no "cues" key.
    writeWav(path, {signal}, 8000);
    r = runCommand(quorvel("analyze --json " + shellQuote(path)));
    EXPECT_FALSE(jsonLines(r.out).at(0)["analysis"].contains("cues"));
}

} // namespace

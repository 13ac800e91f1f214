// `quorvel report` and the loudness members of `quorvel analyze --json`, run as the built binary.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analysis/LoudnessReport.h"
#include "analysis/StreamAnalysis.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// The built binary's path, fixed when the test is compiled.
const std::string binary = QUORVEL_BINARY;

// 0.5 s of silence, 3 s of a 997 Hz tone at -20 dBFS in both channels (starting at its peak), 0.25 s
// of silence.
std::string toneFile(const TempDir& dir, const std::string& name) {
    // An amplitude of 0.1 is -20 dBFS, and a phase of pi/2 makes the first tone sample a peak, so
    // the sample peak is reached exactly.
    auto tone = sine(997, 0.1, 48000, 3 * 48000, M_PI / 2);
    // 24000 samples of leading silence is 0.5 s at 48 kHz.
    std::vector<float> ch(24000, 0.0f);
    ch.insert(ch.end(), tone.begin(), tone.end());
    // 12000 trailing samples is 0.25 s, so the file lasts 0.5 + 3 + 0.25 = 3.75 s, the duration
    // checked below.
    ch.insert(ch.end(), 12000, 0.0f);
    const std::string path = dir.file(name);
    writeWav(path, {ch, ch}, 48000, 24);
    return path;
}

TEST(LoudnessCli, ReportPrintsTheTwelveLinesOfThePanel) {
    TempDir dir;
    const std::string path = toneFile(dir, "Tone -20.wav");
    const auto run = runCommand(shellQuote(binary) + " report " + shellQuote(path));
    ASSERT_EQ(run.status, 0);
    const auto expected = StreamAnalysis::run(path);
    ASSERT_TRUE(expected && expected->first);
    // The whole of stdout must be the panel text for that name plus one final newline.
    EXPECT_EQ(run.out, LoudnessReport::reportText(expected->first, "Tone -20.wav") + "\n");
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Tone -20.wav") << "the file name, without its folder";
    // The windows that straddle the silences pass the gates too and pull the figure a little lower.
    EXPECT_NE(run.out.find("\nIntegrated loudness : -20.3 LUFS\n"), std::string::npos) << run.out;
    // 20 * log10(0.1) is -20.0 dBFS exactly, because the tone starts on its peak.
    EXPECT_NE(run.out.find("\nSample peak         : -20.0 dBFS\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nSilence head/tail   : 0.50s / 0.25s"), std::string::npos) << run.out;
}

TEST(LoudnessCli, ReportFailures) {
    TempDir dir;
    const std::string missing = dir.file("missing.wav");
    // The redirections apply left to right. Stderr goes to the captured pipe first, then stdout is
    // discarded, so r.out holds only the error text.
    auto r = runCommand(shellQuote(binary) + " report " + shellQuote(missing) + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("missing.wav"), std::string::npos) << r.out;

    const std::string garbage = dir.file("garbage.wav");
    // 2000 bytes of the letter 'g', with no audio header at all.
    writeBytes(garbage, Bytes(2000, 'g'));
    r = runCommand(shellQuote(binary) + " report " + shellQuote(garbage) + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("not a readable audio file"), std::string::npos) << r.out;

    // No file, two files and an unknown option are all usage errors with status 2.
    EXPECT_EQ(runCommand(shellQuote(binary) + " report 2>/dev/null").status, 2);
    EXPECT_EQ(runCommand(shellQuote(binary) + " report a.wav b.wav 2>/dev/null").status, 2);
    EXPECT_EQ(runCommand(shellQuote(binary) + " report --loud a.wav 2>/dev/null").status, 2);
}

TEST(LoudnessCli, AnalyzeJsonCarriesTheLoudnessFigures) {
    TempDir dir;
    const std::string path = toneFile(dir, "tone.wav");
    auto run = runCommand(shellQuote(binary) + " analyze --json " + shellQuote(path));
    ASSERT_EQ(run.status, 0);
    // ordered_json keeps the keys in printed order, so the key list below checks the output order
    // as well as the names.
    auto j = nlohmann::ordered_json::parse(run.out);
    ASSERT_TRUE(j.contains("loudness")) << run.out;
    const auto& l = j["loudness"];
    std::vector<std::string> keys;
    for (const auto& [k, v] : l.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"integrated", "lra", "short_term_max", "momentary_max", "true_peak_db",
                                              "sample_peak_db", "rms_db", "dc_offset", "clipped_samples",
                                              "loudest_time", "silence_head", "silence_tail", "duration",
                                              "hop_seconds"}));
    // The printed integrated loudness must match the in-process figure to 1e-12, so no precision
    // is lost in printing.
    EXPECT_NEAR(l["integrated"].get<double>(), *StreamAnalysis::run(path)->first->integrated, 1e-12);
    EXPECT_NEAR(l["sample_peak_db"].get<double>(), -20.0, 0.01);
    EXPECT_DOUBLE_EQ(l["silence_head"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(l["duration"].get<double>(), 3.75);
    EXPECT_DOUBLE_EQ(l["hop_seconds"].get<double>(), 0.1);
    EXPECT_EQ(l["clipped_samples"].get<int>(), 0);

    run = runCommand(shellQuote(binary) + " analyze --json --series " + shellQuote(path));
    ASSERT_EQ(run.status, 0);
    // Plain json is enough here because key order is not checked.
    j = nlohmann::json::parse(run.out);
    const auto expected = StreamAnalysis::run(path)->first;
    const auto& momentary = j["loudness"]["momentary"];
    ASSERT_EQ(momentary.size(), expected->momentary.size());
    EXPECT_EQ(j["loudness"]["short_term"].size(), expected->shortTerm.size());
    // The first momentary window covers only the leading silence and reads the floor of -90.
    EXPECT_EQ(momentary[0].get<double>(), -90.0) << "the silent first window";
    // Each value is read back as a 32-bit float and must equal the stored value exactly.
    for (size_t i = 0; i < momentary.size(); ++i) EXPECT_EQ(momentary[i].get<float>(), expected->momentary[i]);
    // Each 32-bit value in its shortest round-trip form, not its 64-bit expansion.
    const auto at = run.out.find("\"momentary\":[");
    ASSERT_NE(at, std::string::npos);
    // 13 is the length of "\"momentary\":[", so the list runs from just after the bracket up to
    // the first ']'.
    const std::string list = run.out.substr(at + 13, run.out.find(']', at) - at - 13);
    for (size_t from = 0, to; from < list.size(); from = to + 1) {
        // At the last value no comma is found, so min turns npos into the end of the list.
        to = std::min(list.find(',', from), list.size());
        // At most 11 characters per value, such as "-23.4567890". A float written as a 64-bit
        // expansion would run to about 17 digits.
        EXPECT_LE(to - from, 11u) << list.substr(from, to - from);
    }
}

TEST(LoudnessCli, AnalyzeJsonOfSilenceOmitsIntegratedAndWritesNull) {
    TempDir dir;
    const std::string path = dir.file("silence.wav");
    writeWav(path, {std::vector<float>(48000, 0.0f)}, 48000, 16);
    const auto run = runCommand(shellQuote(binary) + " analyze --json " + shellQuote(path));
    ASSERT_EQ(run.status, 0);
    const auto l = nlohmann::json::parse(run.out)["loudness"];
    // With no integrated figure for silence, the key is left out, while the other figures are
    // present as null.
    EXPECT_FALSE(l.contains("integrated"));
    EXPECT_TRUE(l["short_term_max"].is_null());
    EXPECT_TRUE(l["true_peak_db"].is_null());
    EXPECT_TRUE(l["rms_db"].is_null());
    EXPECT_EQ(l["lra"].get<double>(), 0.0);
    // Without --series no momentary list is written.
    EXPECT_FALSE(l.contains("momentary"));
}

} // namespace

// `quorvel analyze --json`: the "features" of the excerpt around the loudest moment and the
// "verdict" from metadata, loudness and features.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analysis/AcousticFeatures.h"
#include "analysis/Excerpt.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;
using Json = nlohmann::ordered_json;

namespace {

Json analyze(const std::string& path) {
    const auto r = runCommand(std::string(QUORVEL_BINARY) + " analyze --json " + shellQuote(path) + " 2>/dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    return Json::parse(r.out);
}

std::vector<std::string> keys(const Json& j) {
    std::vector<std::string> k;
    for (const auto& [key, _] : j.items()) k.push_back(key);
    return k;
}

} // namespace

TEST(AnalyzeVerdict, FeaturesComeFromTheExcerptAroundTheLoudestMoment) {
    TempDir dir;
    // 20 s of quiet noise with a loud 100 Hz burst from 14 to 15 s; the right channel is the left
    // one inverted and at half level.
    const int64_t fs = 48000, frames = 20 * fs;
    auto left = whiteNoise(0.01, frames, 5);
    const auto tone = sine(100, 0.5, double(fs), fs);
    for (int64_t i = 0; i < fs; ++i) left[size_t(14 * fs + i)] += tone[size_t(i)];
    std::vector<float> right(left.size());
    for (size_t i = 0; i < left.size(); ++i) right[i] = -0.5f * left[i];
    const std::string path = dir.file("burst.wav");
    writeWav(path, {left, right}, int(fs), 32, true);

    const Json j = analyze(path);
    const double loudest = j["loudness"]["loudest_time"].get<double>();
    EXPECT_GE(loudest, 13.95); // a 400 ms window inside the burst
    EXPECT_LE(loudest, 14.65);
    const Json& f = j["features"];
    EXPECT_EQ(keys(f), (std::vector<std::string>{"centroid_hz", "rolloff_hz", "flatness", "zero_crossing_rate", "low_pct",
                                                 "mid_pct", "high_pct", "stereo_correlation", "hum_detected", "summary"}));
    EXPECT_GT(f["low_pct"].get<double>(), 90) << "the burst dominates the excerpt's power";
    EXPECT_NEAR(f["stereo_correlation"].get<double>(), -1, 1e-6);
    EXPECT_FALSE(f["hum_detected"].get<bool>());

    // Exactly the figures of the excerpt centred 0.2 s after the loudest window's start.
    const auto excerpt = readExcerpt(path, loudest + 0.2);
    ASSERT_TRUE(excerpt);
    const auto want = AcousticFeatures::compute(excerpt->channels, excerpt->sampleRate);
    ASSERT_TRUE(want);
    EXPECT_EQ(f["centroid_hz"].get<double>(), want->centroidHz);
    EXPECT_EQ(f["flatness"].get<double>(), want->flatness);
    EXPECT_EQ(f["summary"].get<std::string>(), want->summary());

    EXPECT_EQ(j["verdict"], Json::parse(R"({"rating": "good", "reasons": ["clean — no clipping, hum or dead air"]})"));
    const auto order = keys(j);
    EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
              (std::vector<std::string>{"loudness", "features", "verdict"}));
}

TEST(AnalyzeVerdict, VerdictReadsAllThreeInputs) {
    TempDir dir;
    const int fs = 48000;
    // Mono noise with a mains line and a DC shift: no correlation, hum and DC offset in rule order.
    auto hum = whiteNoise(0.3, 5 * fs, 9);
    const auto line = sine(50, 0.02, fs, 5 * fs);
    for (size_t i = 0; i < hum.size(); ++i) hum[i] += line[i] + 0.05f;
    const std::string humPath = dir.file("hum.wav");
    writeWav(humPath, {hum}, fs, 32, true);
    const Json h = analyze(humPath);
    EXPECT_FALSE(h["features"].contains("stereo_correlation"));
    EXPECT_TRUE(h["features"]["hum_detected"].get<bool>());
    EXPECT_EQ(h["verdict"]["rating"], "needs_polishing");
    EXPECT_EQ(h["verdict"]["reasons"], Json::parse(R"(["DC offset 5.0%", "mains hum"])"));

    // 0.3 s: features still computed (14,400 frames), but the file is unusable.
    const std::string shortPath = dir.file("short.wav");
    writeWav(shortPath, {whiteNoise(0.3, fs * 3 / 10)}, fs);
    const Json s = analyze(shortPath);
    EXPECT_TRUE(s.contains("features"));
    EXPECT_EQ(s["verdict"]["rating"], "unusable");
    EXPECT_EQ(s["verdict"]["reasons"], Json::parse(R"(["under 0.5 s"])"));

    // No frames: no loudness and no features; the verdict rests on the metadata alone.
    const std::string emptyPath = dir.file("empty.wav");
    writeWav(emptyPath, {std::vector<float>{}}, fs);
    const auto r = runCommand(std::string(QUORVEL_BINARY) + " analyze --json " + shellQuote(emptyPath) + " 2>/dev/null");
    const Json e = Json::parse(r.out);
    EXPECT_FALSE(e.contains("loudness"));
    EXPECT_FALSE(e.contains("features"));
    EXPECT_EQ(e["verdict"]["rating"], "unusable");
    EXPECT_EQ(e["verdict"]["reasons"].back(), "under 0.5 s");
}

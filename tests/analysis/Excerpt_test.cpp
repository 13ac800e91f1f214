// The four-second excerpt around a chosen time: its position inside the file and its length.

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/Excerpt.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr int kRate = 8000; // four seconds = 32,000 frames

// A float WAV whose sample i is i × 2^-20 (exact in 32-bit float), so each frame names its position.
std::string rampFile(const TempDir& dir, const std::string& name, int64_t frames, int channels = 1) {
    Channels ch(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int c = 0; c < channels; ++c)
        for (int64_t i = 0; i < frames; ++i) ch[size_t(c)][size_t(i)] = float(std::ldexp(double(i), -20)) * (c ? -1.0f : 1.0f);
    const std::string path = dir.file(name);
    writeWav(path, ch, kRate, 32, true);
    return path;
}

int64_t frameAt(const Excerpt& e, size_t i) { return std::llround(std::ldexp(double(e.channels[0][i]), 20)); }

} // namespace

TEST(Excerpt, CentredAndSlidInsideTheFile) {
    TempDir dir;
    const std::string tenSeconds = rampFile(dir, "ten.wav", 10 * kRate, 2);
    struct Case {
        double center;
        int64_t start;
    };
    const Case cases[] = {
        {0, 0},                  // the first four seconds
        {1.5, 0},                // a centre near the start slides to 0
        {5.0, 5 * kRate - 16000},
        {5.00001, 5 * kRate - 16000}, // the centre frame is truncated
        {9.9, 6 * kRate},        // near the end: the last four seconds
        {1e9, 6 * kRate},
        {INFINITY, 6 * kRate},
        {-3, 0},
        {NAN, 0},
    };
    for (const auto& c : cases) {
        const auto e = readExcerpt(tenSeconds, c.center);
        ASSERT_TRUE(e) << c.center;
        EXPECT_EQ(e->sampleRate, kRate);
        EXPECT_EQ(e->startFrame, c.start) << c.center;
        ASSERT_EQ(e->channels.size(), 2u);
        ASSERT_EQ(e->channels[0].size(), size_t(4 * kRate));
        ASSERT_EQ(e->channels[1].size(), size_t(4 * kRate));
        EXPECT_EQ(frameAt(*e, 0), c.start) << c.center;
        EXPECT_EQ(frameAt(*e, 4 * kRate - 1), c.start + 4 * kRate - 1);
        EXPECT_EQ(e->channels[1][100], -e->channels[0][100]) << "channels stay in order";
    }
}

TEST(Excerpt, ShortFiles) {
    TempDir dir;
    EXPECT_FALSE(readExcerpt(rampFile(dir, "4096.wav", 4096), 0));
    const auto tiny = readExcerpt(rampFile(dir, "4097.wav", 4097), 0);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->channels[0].size(), 4097u);
    // A three-second file is the whole excerpt, whatever the centre.
    const std::string three = rampFile(dir, "three.wav", 3 * kRate);
    for (double center : {0.0, 1.5, 2.9, 100.0}) {
        const auto e = readExcerpt(three, center);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->startFrame, 0);
        EXPECT_EQ(e->channels[0].size(), size_t(3 * kRate));
    }
    EXPECT_FALSE(readExcerpt(dir.file("missing.wav"), 0));
}

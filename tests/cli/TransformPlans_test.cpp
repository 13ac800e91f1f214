// `analyze` keeps its transform plans in the user's cache: a run that finds them there, one that finds
// a damaged file and one that finds none all print the same figures, and the first run leaves the file.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/Fixtures.h"

using namespace quorvel::test;

TEST(TransformPlans, FiguresAreTheSameWithWithoutAndWithDamagedCachedPlans) {
    TempDir dir;
    const std::string wav = dir.file("tone.wav");
    // Longer than the hum detector's 65,536 points, so both transform lengths are planned.
    writeWav(wav, {whiteNoise(0.2, 3 * 48000, 4), sine(50, 0.3, 48000, 3 * 48000)}, 48000, 24);
    const std::string cache = dir.file("cache"), wisdom = cache + "/quorvel/fftw-wisdom";
    auto analyze = [&] {
        const auto r = runCommand("XDG_CACHE_HOME=" + shellQuote(cache) + " " + QUORVEL_BINARY + " analyze --json " +
                                  shellQuote(wav) + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("\"features\":{"), std::string::npos) << r.out;
        return r.out;
    };

    const std::string planned = analyze();
    ASSERT_TRUE(std::filesystem::exists(wisdom));
    EXPECT_FALSE(readBytes(wisdom).empty());
    EXPECT_EQ(analyze(), planned) << "plans from the cache";

    for (const std::string damaged : {"(fftw-3.3.10 fftwf_wisdom #x0 (nonsense", "\x01\x02 not wisdom at all"}) {
        writeBytes(wisdom, Bytes(damaged.begin(), damaged.end()));
        EXPECT_EQ(analyze(), planned) << "damaged cache: " << damaged;
    }
    const Bytes rewritten = readBytes(wisdom);
    EXPECT_NE(std::string(rewritten.begin(), rewritten.end()).find("fftwf_wisdom"), std::string::npos)
        << "a damaged file is replaced by the plans made";
}

// 24-bit little-endian PCM to float: the shuffling build gives exactly the plain loop's samples for
// every channel count and every length around its four-sample steps and its 4-byte read-ahead.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/PcmDecode.h"

using namespace quorvel;

namespace {

using Planar = std::vector<std::vector<float>>;

Planar decode(const std::vector<unsigned char>& bytes, int64_t frames, int channels, bool shuffle) {
    PcmDecode::allowShuffle(shuffle);
    Planar out(size_t(channels), std::vector<float>(size_t(frames) + 1, -7.0f)); // one sentinel past the end
    std::vector<float*> dst;
    for (auto& ch : out) dst.push_back(ch.data());
    PcmDecode::spread24le(bytes.data(), frames, channels, dst.data());
    PcmDecode::allowShuffle(true);
    return out;
}

} // namespace

TEST(PcmDecode, ShufflingMatchesThePlainLoopExactly) {
    if (!PcmDecode::usesShuffle()) GTEST_SKIP() << "no SSSE3 on this processor: only the plain loop runs";
    std::mt19937 random(3);
    for (int channels = 1; channels <= 8; ++channels) {
        for (int64_t frames : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 255, 256, 257, 1000, 4099}) {
            // Exactly the input, no slack: a read past the end shows under AddressSanitizer.
            std::vector<unsigned char> bytes(size_t(frames * channels * 3));
            for (auto& b : bytes) b = (unsigned char)random();
            if (bytes.size() >= 6) {
                std::memcpy(bytes.data(), "\xff\xff\x7f\x00\x00\x80", 6); // the largest and the smallest sample
            }
            const Planar plain = decode(bytes, frames, channels, false);
            EXPECT_EQ(decode(bytes, frames, channels, true), plain) << channels << " channels, " << frames << " frames";
            if (frames > 0 && channels >= 2) {
                EXPECT_EQ(plain[0][0], 8388607.0f / 8388608.0f);
                EXPECT_EQ(plain[1][0], -1.0f);
            }
            for (const auto& ch : plain) EXPECT_EQ(ch.back(), -7.0f) << "written past the last frame";
        }
    }
}

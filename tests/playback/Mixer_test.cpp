// The mixer rendered offline through the player: routing and pan law per channel count, solo and
// mute, sample alignment of the channels, seamless chunks, and where a seek starts.

#include <gtest/gtest.h>

#include "PlaybackHarness.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Sample rate of every file written in these tests.
constexpr int rate = 8000;
// 1/√2, a −3 dB gain used by the pan law for centre and surround channels.
constexpr float r2 = 0.70710677f;

// Plays the loaded file from the start and renders `frames`.
Stereo playAndRender(OfflinePlayer& p, int64_t frames) {
    p.player.play();
    EXPECT_TRUE(p.waitPlaying());
    return p.render(frames);
}

// For each channel count, the expected route of each channel as {pan, gain}. Pan −1 is hard left,
// 0 centre, +1 hard right.
struct RoutingCase {
    int channels;
    std::vector<PlayerController::Route> routes;
};

} // namespace

TEST(Mixer, RoutingAndPanLawPerChannelCount) {
    const std::vector<RoutingCase> cases = {
        {1, {{0, 1}}},
        {2, {{-1, 1}, {1, 1}}},
        {3, {{-1, r2}, {1, r2}, {-1, r2}}},
        {4, {{-1, r2}, {1, r2}, {-1, r2}, {1, r2}}},
        {6, {{-1, 1}, {1, 1}, {0, r2}, {0, r2}, {-1, r2}, {1, r2}}},
        {8, {{-1, .5f}, {1, .5f}, {-1, .5f}, {1, .5f}, {-1, .5f}, {1, .5f}, {-1, .5f}, {1, .5f}}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        EXPECT_EQ(PlayerController::routing(c.channels), c.routes);
        // Channel i carries the constant (i + 1) / 16; soloing it alone shows its pan and gain.
        const std::string path = dir.file(std::to_string(c.channels) + ".wav");
        Channels signal;
        for (int i = 0; i < c.channels; ++i) signal.push_back(std::vector<float>(2000, float(i + 1) / 16));
        writeWav(path, signal, rate, 32, true);
        OfflinePlayer p;
        ASSERT_TRUE(p.load(path));
        double sumLeft = 0, sumRight = 0;
        for (int i = 0; i < c.channels; ++i) {
            const auto [pan, gain] = c.routes[size_t(i)];
            // The pan law: left is scaled by min(1, 1 − pan) and right by min(1, 1 + pan). Pan −1
            // gives left 1 and right 0; pan 0 gives 1 on both. For example, the 6-channel centre,
            // channel 2, carries 3/16 = 0.1875 and comes out as 0.1875 × 0.7071 ≈ 0.1326 on each
            // side.
            const double left = double(i + 1) / 16 * gain * std::min(1.0, 1.0 - pan);
            const double right = double(i + 1) / 16 * gain * std::min(1.0, 1.0 + pan);
            sumLeft += left;
            sumRight += right;
            p.player.setSoloed(true, i);
            // Every pass starts at frame 0, since the previous render advanced the playhead. The
            // pause after it stops playback before the next solo.
            p.player.seek(0);
            const Stereo out = playAndRender(p, 1000);
            p.player.pause();
            // The first non-zero frame skips the silence before playback starts. The value there
            // is the channel's constant times its route.
            const size_t at = out.firstSound();
            ASSERT_LT(at, out.size());
            EXPECT_NEAR(out.left[at], left, 1e-6);
            EXPECT_NEAR(out.right[at], right, 1e-6);
            p.player.setSoloed(false, i);
        }
        p.player.seek(0);
        const Stereo all = playAndRender(p, 1000);
        const size_t at = all.firstSound();
        ASSERT_LT(at, all.size());
        // All channels unsoloed sum on each side, so the tolerance is looser than for a single
        // channel.
        EXPECT_NEAR(all.left[at], sumLeft, 1e-5);
        EXPECT_NEAR(all.right[at], sumRight, 1e-5);
    }
}

// Mute beats solo: a channel both muted and soloed is silent. With both channels soloed and the
// right one muted, only the left sounds. Mute and solo set before the load survive it and are
// reported back as set.
TEST(Mixer, SoloAndMuteMuteWinning) {
    struct Case {
        const char* name;
        std::set<int> muted, soloed;
        bool left, right;
    };
    const Case cases[] = {
        {"nothing", {}, {}, true, true},
        {"solo right", {}, {1}, false, true},
        {"mute left", {0}, {}, false, true},
        {"mute and solo the same channel", {0}, {0}, false, false},
        {"both soloed, right muted", {1}, {0, 1}, true, false},
    };
    TempDir dir;
    const std::string path = dir.file("stereo.wav");
    writePositionWav(path, 1, 3000, rate, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OfflinePlayer p;
        for (int ch : c.muted) p.player.setMuted(true, ch);
        for (int ch : c.soloed) p.player.setSoloed(true, ch);
        ASSERT_TRUE(p.load(path));
        const Stereo out = playAndRender(p, 2000);
        bool left = false, right = false;
        for (size_t i = 0; i < out.size(); ++i) {
            left |= out.left[i] != 0;
            right |= out.right[i] != 0;
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(p.player.mutedChannels(), c.muted);
        EXPECT_EQ(p.player.soloedChannels(), c.soloed);
    }
}

TEST(Mixer, ClickOnEveryChannelOfASixChannelFileLandsOnOneOutputFrame) {
    TempDir dir;
    const std::string path = dir.file("clicks.wav");
    // Clicks early in the first chunk and just past the first chunk boundary.
    const int64_t first = 5, second = rate + 123;
    Channels signal(6, std::vector<float>(3 * rate, 0.0f));
    for (auto& ch : signal) ch[first] = ch[second] = 0.5f;
    writeWav(path, signal, rate, 32, true);
    OfflinePlayer p;
    ASSERT_TRUE(p.load(path));
    const Stereo out = playAndRender(p, 4 * rate);
    std::vector<size_t> frames;
    for (size_t i = 0; i < out.size(); ++i)
        if (out.left[i] != 0 || out.right[i] != 0) frames.push_back(i);
    // Exactly two non-zero output frames means all six channels' clicks land on the same frame
    // each time. Their distance, 8123 − 5 = 8118, shows no channel slipped across the chunk
    // boundary.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(int64_t(frames[1] - frames[0]), second - first);
    // L + C·(−3 dB) + LFE·(−3 dB) + Ls·(−3 dB) on the left.
    EXPECT_NEAR(out.left[frames[0]], 0.5 * (1 + 3 * r2), 1e-5);
    // Each side gets 0.5 × (1 + 3 × 0.7071) ≈ 1.5607. The right side is R, C, LFE and Rs.
    EXPECT_NEAR(out.right[frames[0]], 0.5 * (1 + 3 * r2), 1e-5);
}

TEST(Mixer, SignalAcrossManyChunksComesOutWhole) {
    TempDir dir;
    const std::string path = dir.file("long.wav");
    // 5.3 s at 8000 Hz is 42400 frames, spread across several chunks.
    const int64_t total = int64_t(5.3 * rate);
    writePositionWav(path, 1, total, rate);
    const Channels file = decode(path);
    OfflinePlayer p;
    ASSERT_TRUE(p.load(path));
    // Odd block sizes so chunk boundaries fall inside blocks.
    p.player.play();
    ASSERT_TRUE(p.waitPlaying());
    Stereo out;
    for (int block : {251, 97, 1000, 333}) {
        // Each call renders total / 3 = 14133 frames, and four calls give 56532. That covers the
        // 240-frame start offset, the whole file and silence after it.
        Stereo part = p.render(total / 3, block);
        out.left.insert(out.left.end(), part.left.begin(), part.left.end());
        out.right.insert(out.right.end(), part.right.begin(), part.right.end());
    }
    const size_t start = out.firstSound();
    EXPECT_EQ(start, size_t(0.03 * rate)); // the start 30 ms after play, by the host clock
    ASSERT_GE(out.size(), start + size_t(total));
    int64_t mismatches = 0;
    for (int64_t i = 0; i < total; ++i) {
        // Compared exactly, not within a tolerance: the mono file goes to both sides at full gain,
        // so every sample must match bit for bit.
        mismatches += out.left[start + size_t(i)] != file[0][size_t(i)];
        mismatches += out.right[start + size_t(i)] != file[0][size_t(i)];
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(out.soundCount(), size_t(total)); // nothing after the end
    // Reaching the end emits "finished" once and leaves the player stopped.
    EXPECT_TRUE(waitUntil([&] { return p.count("finished") == 1; }));
    EXPECT_FALSE(p.player.isPlaying());
}

TEST(Mixer, SeekStartsAtTheTargetFrame) {
    TempDir dir;
    const std::string path = dir.file("pos.wav");
    // 24017 frames, so the fractions below do not divide evenly.
    const int64_t total = 3 * rate + 17;
    writePositionWav(path, 3, total, rate);
    struct Case {
        double fraction;
        int64_t frame;
    };
    const Case cases[] = {{0, 0}, {0.25, int64_t(total * 0.25)}, {0.5, int64_t(total * 0.5)},
                          {0.9999, int64_t(total * 0.9999)}, {1.0, total - 1}, {1.5, total - 1}};
    OfflinePlayer p;
    ASSERT_TRUE(p.load(path));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        p.player.seek(c.fraction);
        const Stereo out = playAndRender(p, 800);
        p.player.pause();
        const size_t at = out.firstSound();
        ASSERT_LT(at, out.size());
        // The sample at the first sound is decoded back to the frame number it was written for, so
        // the check confirms exactly where playback began.
        EXPECT_EQ(frameOfSample(out.left[at], 3), c.frame);
    }
}

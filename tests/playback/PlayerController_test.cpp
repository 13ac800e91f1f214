// The player controller with offline output and a hand-moved clock: seeking at and past the end,
// finish and pause followed by toggle, loads that overtake each other, a file shorter than a chunk,
// mute and solo across reloads and new files, reload, a file cut short while it plays, and odd files.

#include <gtest/gtest.h>

#include <filesystem>

#include "PlaybackHarness.h"
#include "support/FileFaults.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr int rate = 8000;

class Player : public ::testing::Test {
protected:
    std::string positionFile(const std::string& name, int id, int64_t frames, int channels = 1) {
        const std::string path = dir.file(name);
        writePositionWav(path, id, frames, rate, channels);
        return path;
    }
    TempDir dir;
    OfflinePlayer p;
};

} // namespace

TEST_F(Player, NothingLoadedMeansNothingHappens) {
    p.player.seek(0.5);
    p.player.play();
    p.player.togglePlayPause();
    p.settle();
    EXPECT_TRUE(p.log.empty());
    EXPECT_FALSE(p.player.isPlaying());
    EXPECT_EQ(p.player.currentFraction(), 0.0);
}

TEST_F(Player, SeekToTheEndWhilePlayingPlaysTheLastFrameAndFinishes) {
    const int64_t total = 2 * rate + 5;
    ASSERT_TRUE(p.load(positionFile("a.wav", 1, total)));
    p.player.play();
    ASSERT_TRUE(p.waitPlaying());
    p.render(1000);
    p.log.clear();
    p.player.seek(1.0);
    ASSERT_TRUE(p.waitPlaying());
    const Stereo out = p.render(1000);
    ASSERT_EQ(out.soundCount(), 1u);
    EXPECT_EQ(frameOfSample(out.left[out.firstSound()], 1), total - 1);
    ASSERT_TRUE(waitUntil([&] { return p.count("finished") == 1; }));
    EXPECT_EQ(p.progress.back(), 0.0);
    EXPECT_EQ(p.player.state().startFrameOffset, 0);
}

TEST_F(Player, SeekPastTheEndWhilePausedReportsTheFractionAsPassed) {
    const int64_t total = rate + 300;
    ASSERT_TRUE(p.load(positionFile("a.wav", 1, total)));
    p.player.seek(1.5);
    EXPECT_EQ(p.progress, std::vector<double>{1.5});
    EXPECT_EQ(p.log.back(), "stopped");
    EXPECT_EQ(p.player.state().startFrameOffset, total);
    EXPECT_DOUBLE_EQ(p.player.currentFraction(), 1.0);
    p.player.play();
    ASSERT_TRUE(p.waitPlaying());
    const Stereo out = p.render(600);
    EXPECT_EQ(frameOfSample(out.left[out.firstSound()], 1), total - 1);
}

TEST_F(Player, ToggleAfterFinishStartsOverAndAfterPauseResumes) {
    const int64_t total = rate / 2;
    ASSERT_TRUE(p.load(positionFile("a.wav", 1, total)));
    p.player.togglePlayPause();
    ASSERT_TRUE(p.waitPlaying());
    p.render(total + 1000);
    ASSERT_TRUE(waitUntil([&] { return p.count("finished") == 1; }));

    p.player.togglePlayPause();
    ASSERT_TRUE(p.waitPlaying());
    Stereo out = p.render(1000);
    EXPECT_EQ(frameOfSample(out.left[out.firstSound()], 1), 0);

    // Pause where the mixer is; resuming continues with the next frame, nothing repeated.
    p.player.togglePlayPause();
    EXPECT_FALSE(p.player.isPlaying());
    const int64_t pausedAt = p.player.state().startFrameOffset;
    const int64_t lastHeard = frameOfSample(out.left[out.firstSound() + out.soundCount() - 1], 1);
    EXPECT_EQ(pausedAt, lastHeard + 1);
    p.player.togglePlayPause();
    ASSERT_TRUE(p.waitPlaying());
    out = p.render(1000);
    EXPECT_EQ(frameOfSample(out.left[out.firstSound()], 1), pausedAt);
    EXPECT_EQ(p.count("playing"), 3);
}

TEST_F(Player, LoadingBWhileAOpensDeliversOnlyB) {
    const std::string a = positionFile("a.wav", 1, rate), b = positionFile("b.wav", 2, 2 * rate);
    bool aDone = false, bDone = false;
    p.player.load(QString::fromStdString(a), [&] { aDone = true; });
    p.player.load(QString::fromStdString(b), [&] { bDone = true; });
    ASSERT_TRUE(waitUntil([&] { return bDone; }));
    p.settle();
    test::spin(50);
    EXPECT_FALSE(aDone);
    EXPECT_EQ(p.count("loaded"), 1);
    EXPECT_EQ(p.player.state().currentPath, QString::fromStdString(b));
    EXPECT_EQ(p.player.state().totalFrames, 2 * rate);
}

TEST_F(Player, FileShorterThanOneSecondIsOneLastChunk) {
    const std::string path = positionFile("short.wav", 4, rate / 3);
    ASSERT_TRUE(p.load(path));
    p.player.play();
    ASSERT_TRUE(p.waitPlaying());
    const Stereo out = p.render(rate);
    const size_t at = out.firstSound();
    ASSERT_EQ(out.soundCount(), size_t(rate / 3));
    for (int64_t f = 0; f < rate / 3; ++f) ASSERT_EQ(frameOfSample(out.left[at + size_t(f)], 4), f);
    ASSERT_TRUE(waitUntil([&] { return p.count("finished") == 1; }));
    EXPECT_EQ(p.log.back(), "finished");
}

TEST_F(Player, MuteAndSoloSurviveReloadsAndTheSameFileButNotAnotherFile) {
    const std::string a = positionFile("a.wav", 1, rate, 2), b = positionFile("b.wav", 2, 2 * rate, 2);
    const std::string filed = dir.file("b filed.wav");
    ASSERT_TRUE(p.load(a));
    p.player.setMuted(true, 1);
    ASSERT_TRUE(p.load(a)); // the same file again keeps them
    EXPECT_EQ(p.player.mutedChannels(), std::set<int>{1});
    ASSERT_TRUE(p.load(b)); // another file starts with every channel audible
    EXPECT_TRUE(p.player.mutedChannels().empty());
    p.player.setMuted(true, 0);
    p.player.setSoloed(true, 0);
    p.player.setSoloed(true, 1);
    // A filing moves the file: the reload at its new path keeps the choices.
    std::filesystem::rename(b, filed);
    bool reloaded = false;
    p.player.onLoaded = [&] { reloaded = true; };
    p.player.reload(QString::fromStdString(filed), 0.5, true);
    ASSERT_TRUE(waitUntil([&] { return reloaded; }));
    EXPECT_EQ(p.player.mutedChannels(), std::set<int>{0});
    EXPECT_EQ(p.player.soloedChannels(), (std::set<int>{0, 1}));
    ASSERT_TRUE(p.waitPlaying()); // resume
    const Stereo out = p.render(1000);
    const size_t at = out.firstSound();
    ASSERT_LT(at, out.size());
    EXPECT_EQ(out.left[at], 0.0f); // muted wins over soloed
    EXPECT_EQ(frameOfSample(out.right[at] / 2, 2), rate); // half of 2 s, right channel doubled
}

TEST_F(Player, ReloadWithoutFractionRestsAtTheStart) {
    const std::string a = positionFile("a.wav", 1, 2 * rate);
    ASSERT_TRUE(p.load(a));
    p.player.seek(0.5);
    bool reloaded = false;
    p.player.onLoaded = [&] { reloaded = true; };
    p.player.reload(QString::fromStdString(a), std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return reloaded; }));
    p.settle();
    EXPECT_FALSE(p.player.isPlaying());
    EXPECT_EQ(p.player.state().startFrameOffset, 0);
}

// The file loses its tail while it plays: the audio already scheduled plays, then playback ends
// where the audio stopped instead of staying in the playing state.
TEST_F(Player, FileCutShortWhilePlayingEndsWhereTheAudioStopped) {
    const int64_t total = 40 * rate;
    const std::string path = positionFile("long.wav", 1, total);
    ASSERT_TRUE(p.load(path));
    p.player.play();
    ASSERT_TRUE(p.waitPlaying());
    std::filesystem::resize_file(path, 44 + 4 * rate); // one second of audio left on disk
    Stereo out;
    for (int i = 0; i < 45 && p.player.isPlaying(); ++i) {
        Stereo part = p.render(rate, 1000);
        out.left.insert(out.left.end(), part.left.begin(), part.left.end());
    }
    ASSERT_FALSE(p.player.isPlaying());
    EXPECT_EQ(p.count("finished"), 0);
    EXPECT_EQ(p.log.back(), "progress");
    const int64_t restsAt = p.player.state().startFrameOffset;
    EXPECT_GT(restsAt, 0);
    EXPECT_LT(restsAt, total);
    EXPECT_DOUBLE_EQ(p.progress.back(), double(restsAt) / double(total));
    // The last sound heard is the frame just before the resting playhead.
    size_t last = 0;
    for (size_t i = 0; i < out.left.size(); ++i)
        if (out.left[i] != 0) last = i;
    EXPECT_EQ(frameOfSample(out.left[last], 1), restsAt - 1);
}

TEST_F(Player, UnreadableAndOddFiles) {
    // Not audio: nothing fires, nothing plays.
    const std::string junk = dir.file("junk.wav");
    writeBytes(junk, Bytes(100, 0x41));
    bool done = false;
    p.player.load(QString::fromStdString(junk), [&] { done = true; });
    test::spin(100);
    p.settle();
    EXPECT_FALSE(done);
    EXPECT_TRUE(p.log.empty());
    p.player.play();
    EXPECT_FALSE(p.player.isPlaying());

    // 64 channels: one node each at 1/√32, played to the end.
    const std::string wide = positionFile("wide.wav", 1, rate / 4, 64);
    ASSERT_TRUE(p.load(wide));
    EXPECT_EQ(p.player.state().nodeCount, 64);
    EXPECT_FLOAT_EQ(p.player.state().baseGains[63], float(1 / std::sqrt(32.0)));
    p.player.play();
    ASSERT_TRUE(p.waitPlaying());
    p.render(rate / 2);
    EXPECT_TRUE(waitUntil([&] { return p.count("finished") == 1; }));
}

TEST_F(Player, AFifoNamedLikeAudioNeitherLoadsNorHoldsUpTheNextFile) {
    // Were it opened for reading, the I/O worker would wait for a writer for ever and the next load
    // would wait on the worker: the trap lets the worker go after a while and remembers it had to.
    FifoTrap fifo(dir.file("x.wav"));
    ASSERT_TRUE(fifo.ok());
    const std::string b = positionFile("b.wav", 2, rate);
    bool fifoLoaded = false, bLoaded = false;
    p.player.load(QString::fromStdString(fifo.path()), [&] { fifoLoaded = true; });
    test::spin(100);
    p.player.load(QString::fromStdString(b), [&] { bLoaded = true; });
    ASSERT_TRUE(waitUntil([&] { return bLoaded; }, 60'000));
    EXPECT_FALSE(fifoLoaded);
    EXPECT_FALSE(fifo.sprung()) << "the player waited on the FIFO";
    EXPECT_EQ(p.player.state().totalFrames, rate);
}

TEST_F(Player, ProgressFollowsTheRenderClock) {
    const int64_t total = 4 * rate;
    ASSERT_TRUE(p.load(positionFile("a.wav", 1, total)));
    p.player.play();
    ASSERT_TRUE(p.waitPlaying());
    p.render(240 + rate); // 30 ms lead-in, then one second
    EXPECT_DOUBLE_EQ(p.player.currentFraction(), 0.25);
    p.progress.clear();
    EXPECT_TRUE(waitUntil([&] { return !p.progress.empty(); })); // the 20 Hz timer
    EXPECT_DOUBLE_EQ(p.progress.back(), 0.25);
}

// The output is open only around playback: a loaded file holds none, play opens it, a pause or a
// finish closes it once stopped for the idle delay (never while playing), releaseOutput closes it
// at once, and each play after a close opens it again and plays from where the playhead rests.
TEST(PlayerOutput, OpenOnlyAroundPlayback) {
    TempDir dir;
    OfflinePlayer p(/*releaseOutputAfterMs=*/50);
    const std::string path = dir.file("a.wav");
    writePositionWav(path, 1, 2 * rate, rate);
    auto open = [&] { return p.player.state().outputOpen; };
    auto firstFrameHeard = [&] {
        const Stereo out = p.render(rate / 4);
        return out.firstSound() < out.size() ? frameOfSample(out.left[out.firstSound()], 1) : -1;
    };
    ASSERT_TRUE(p.load(path));
    EXPECT_FALSE(open()) << "a file on show holds no output";

    p.player.play();
    ASSERT_TRUE(p.waitPlaying());
    EXPECT_TRUE(open());
    EXPECT_EQ(firstFrameHeard(), 0);
    p.player.releaseOutput();
    test::spin(200); // four idle delays: neither closes the output of a running playback
    EXPECT_TRUE(open());

    p.player.pause();
    const int64_t rest = p.player.state().startFrameOffset;
    ASSERT_GT(rest, 0);
    EXPECT_TRUE(waitUntil([&] { return !open(); })) << "closed after the idle delay";
    p.player.play();
    ASSERT_TRUE(p.waitPlaying());
    EXPECT_TRUE(open());
    EXPECT_EQ(firstFrameHeard(), rest) << "reopened, resumed at the paused frame";

    p.player.stop(); // as the bubble hides
    p.player.releaseOutput();
    EXPECT_FALSE(open());
    p.player.play();
    ASSERT_TRUE(p.waitPlaying());
    EXPECT_EQ(firstFrameHeard(), 0);
    p.render(2 * rate);
    ASSERT_TRUE(waitUntil([&] { return p.count("finished") == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !open(); })) << "closed after the finish";
}

// The player through a real device thread: SDL's disk driver, which writes what the device plays
// into a file as interleaved stereo float. Once playback has stopped the device is closed, by the
// idle delay or at once by releaseOutput (the bubble hiding); play opens it again and the file's
// samples flow from the frame where the playhead rests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "PlaybackHarness.h"
#include "support/ScopedEnv.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr int rate = 8000;

// The first sample the device wrote that is not silence (left side), or 0 when there is none yet.
float firstSoundWritten(const std::string& raw) {
    std::ifstream in(raw, std::ios::binary);
    float frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame))
        if (frame[0] != 0) return frame[0];
    return 0;
}

} // namespace

TEST(OutputDevice, ClosedWhenStoppedAndOpenedAgainByPlay) {
    TempDir dir;
    const std::string raw = dir.file("device.raw");
    ScopedEnv env;
    // Read when SDL's audio starts, which this process has not done yet.
    env.set("SDL_AUDIODRIVER", "disk");
    env.set("SDL_DISKAUDIOFILE", raw);
    const std::string path = dir.file("a.wav");
    writePositionWav(path, 1, 4 * rate, rate);

    PlayerController player(PlayerController::Options{AudioEngine::Output::device, nullptr, nullptr, nullptr,
                                                      /*releaseOutputAfterMs=*/100});
    auto open = [&] { return player.state().outputOpen; };
    bool loaded = false;
    player.load(QString::fromStdString(path), [&] { loaded = true; });
    ASSERT_TRUE(waitUntil([&] { return loaded; }));
    EXPECT_FALSE(open());

    // Each run starts from the first frame: the device opened for it plays that sample first.
    auto playsFromTheStart = [&] {
        player.play();
        if (!waitUntil([&] { return player.isPlaying() && open(); }, 30'000)) return false;
        return waitUntil([&] { return firstSoundWritten(raw) != 0; }, 30'000) &&
               frameOfSample(firstSoundWritten(raw), 1) == 0;
    };
    ASSERT_TRUE(playsFromTheStart());
    EXPECT_EQ(player.audioEngine().driverName(), "disk");

    // Stopped: closed after the idle delay.
    player.stop();
    EXPECT_TRUE(waitUntil([&] { return !open(); }, 30'000));
    std::filesystem::remove(raw);
    ASSERT_TRUE(playsFromTheStart()) << "reopened by play";

    // Stopped and the bubble gone: closed without waiting for the delay.
    player.stop();
    player.releaseOutput();
    EXPECT_TRUE(waitUntil([&] { return !open(); }, 30'000));
    std::filesystem::remove(raw);
    ASSERT_TRUE(playsFromTheStart()) << "reopened by play";
    player.stop();
}

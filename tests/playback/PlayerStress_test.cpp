// Random play, pause, seek, stop and load calls in a tight loop while another thread pulls the
// mixer like a device, and the output is closed (at once or after a short idle delay) and opened
// again in between: no callback of an old load or run arrives, and everything heard comes from a
// run that was actually started, at the position it was started from, in order.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "PlaybackHarness.h"

using namespace quorvel;
using namespace quorvel::test;

TEST(PlayerStress, RandomCallsNeverLetAStaleChunkBeHeard) {
    constexpr int rate = 8000;
    TempDir dir;
    std::vector<std::string> files;
    for (int id = 1; id <= 3; ++id) {
        std::string name = "f";
        name += std::to_string(id);
        name += ".wav";
        files.push_back(dir.file(name));
        writePositionWav(files.back(), id, int64_t(rate) * (id + 1) + 77, rate);
    }
    auto fileId = [&](const QString& path) {
        for (size_t i = 0; i < files.size(); ++i)
            if (path == QString::fromStdString(files[i])) return int(i) + 1;
        return 0;
    };

    PlayerController player(PlayerController::Options{AudioEngine::Output::offline, nullptr, nullptr, nullptr,
                                                      /*releaseOutputAfterMs=*/2});
    // Starts that were reported, as (file, frame): the only places a stretch of sound may begin.
    std::mutex startsMutex;
    std::set<std::pair<int, int64_t>> starts;
    int staleCallbacks = 0;
    std::optional<QString> lastLoadPath;
    player.onPlayStateChanged = [&](bool playing) {
        if (!playing) return;
        if (!player.isPlaying()) ++staleCallbacks;
        const auto s = player.state();
        std::lock_guard lock(startsMutex);
        starts.insert({fileId(*s.currentPath), s.startFrameOffset});
    };
    player.onLoaded = [&] {
        if (player.state().currentPath != lastLoadPath) ++staleCallbacks;
    };
    player.onFinished = [&] {
        if (player.isPlaying()) ++staleCallbacks;
    };

    std::atomic<bool> done{false};
    std::atomic<int64_t> soundFrames{0};
    std::vector<float> heard; // left channel, as the device thread pulled it
    std::thread device([&] {
        std::vector<float> block(2 * 128);
        while (!done.load()) {
            player.audioEngine().renderOffline(block.data(), 128);
            for (int i = 0; i < 128; ++i) {
                heard.push_back(block[size_t(2 * i)]);
                if (block[size_t(2 * i)] != 0) soundFrames.fetch_add(1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });

    std::mt19937 rng(12345);
    auto load = [&](int which) {
        lastLoadPath = QString::fromStdString(files[size_t(which)]);
        player.load(*lastLoadPath, [&] {
            if (player.state().currentPath != lastLoadPath) ++staleCallbacks;
        });
    };
    load(0);
    for (int i = 0; i < 2000; ++i) {
        switch (rng() % 7) {
        case 0: player.play(); break;
        case 1: player.pause(); break;
        case 2: player.seek(std::uniform_real_distribution<double>(-0.1, 1.1)(rng)); break;
        case 3: player.togglePlayPause(); break;
        case 4:
            player.stop();
            if (rng() % 2 == 0) player.releaseOutput(); // the bubble hid
            break;
        case 5: if (rng() % 8 == 0) load(int(rng() % 3)); else player.play(); break;
        case 6: player.setMuted(rng() % 2 == 0, 0); player.setMuted(false, 0); break;
        }
        QCoreApplication::processEvents();
        if (rng() % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3));
        // Now and then let a run play until it is heard, however slowly this machine runs today.
        if (i % 25 == 0) {
            waitUntil([&] { return player.state().nodeCount > 0; }, 5000); // a load may be under way
            const int64_t before = soundFrames.load();
            player.play();
            waitUntil([&] { return soundFrames.load() > before; }, 5000);
        }
    }
    spin(200);
    player.stop();
    spin(100);
    done.store(true);
    device.join();

    EXPECT_EQ(staleCallbacks, 0);
    // Split what was heard into stretches of consecutive frames of one file; each stretch must
    // begin where a run was started (or continue the one before it after a pause of the device).
    ASSERT_FALSE(heard.empty());
    int stretches = 0, bad = 0;
    int prevId = 0;
    int64_t prevFrame = -2, prevIndex = 0;
    for (size_t index = 0; index < heard.size(); ++index) {
        const float v = heard[index];
        if (v == 0) continue;
        int id = 0;
        int64_t frame = -1;
        for (int k = 1; k <= 3; ++k) {
            const int64_t f = frameOfSample(v, k);
            if (f >= 0 && f < 65536 && positionSample(k, f) == v) {
                id = k;
                frame = f;
            }
        }
        if (id == 0) {
            ++bad; // not a sample of any file: corrupted or freed memory
            continue;
        }
        // The same run: the frame moved on exactly as far as the output (a muted block in between
        // leaves a gap of equal length on both).
        const bool sameRun = id == prevId && frame - prevFrame == int64_t(index) - prevIndex;
        if (!sameRun) {
            ++stretches;
            if (!starts.count({id, frame})) ++bad;
        }
        prevId = id;
        prevFrame = frame;
        prevIndex = int64_t(index);
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(stretches, 10);
}

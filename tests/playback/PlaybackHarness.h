#pragma once
// A player driven by hand for tests: offline output (the test pulls the mixer), a clock that only
// moves when told to, every callback logged, and files whose samples say where they came from.

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/AudioFile.h"
#include "playback/PlayerController.h"
#include "support/Fixtures.h"
#include "support/QtWait.h"

namespace quorvel::test {

struct Stereo {
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
    // Index of the first frame where either side is not zero, or size() when silent.
    size_t firstSound() const {
        for (size_t i = 0; i < size(); ++i)
            if (left[i] != 0 || right[i] != 0) return i;
        return size();
    }
    size_t soundCount() const {
        size_t n = 0;
        for (size_t i = 0; i < size(); ++i) n += (left[i] != 0 || right[i] != 0);
        return n;
    }
};

// Sample value of frame f of a file tagged `id`: exact in 32-bit float, never 0, unique per (id, f).
inline float positionSample(int id, int64_t frame) { return float(double(id * 65536 + frame + 1) / 1048576.0 / 16.0); }
inline int64_t frameOfSample(float v, int id) { return int64_t(std::llround(double(v) * 16.0 * 1048576.0)) - 1 - id * 65536; }

// A float WAV whose every channel carries positionSample(id, frame) times (channel + 1).
inline void writePositionWav(const std::string& path, int id, int64_t frames, int rate, int channels = 1) {
    Channels ch(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
    for (int c = 0; c < channels; ++c)
        for (int64_t f = 0; f < frames; ++f) ch[size_t(c)][size_t(f)] = positionSample(id, f) * float(c + 1);
    writeWav(path, ch, rate, 32, true);
}

// The file's samples as the player decodes them.
inline Channels decode(const std::string& path) {
    auto reader = AudioFileReader::open(path);
    Channels out(size_t(reader->channelCount()));
    AudioBuffer buffer(reader->channelCount(), reader->length());
    reader->read(buffer, reader->length());
    for (int c = 0; c < reader->channelCount(); ++c)
        out[size_t(c)].assign(buffer.channel(c), buffer.channel(c) + buffer.frameLength);
    return out;
}

class OfflinePlayer {
public:
    explicit OfflinePlayer(int releaseOutputAfterMs = 5000)
        : player(PlayerController::Options{AudioEngine::Output::offline, clock, nullptr, nullptr, releaseOutputAfterMs}) {
        player.onProgress = [this](double f) {
            progress.push_back(f);
            log.push_back("progress");
        };
        player.onPlayStateChanged = [this](bool playing) { log.push_back(playing ? "playing" : "stopped"); };
        player.onFinished = [this] { log.push_back("finished"); };
        player.onLoaded = [this] { log.push_back("loaded"); };
    }

    bool load(const std::string& path) {
        bool done = false;
        player.load(QString::fromStdString(path), [&] { done = true; });
        return waitUntil([&] { return done; });
    }
    bool waitPlaying() { return waitUntil([&] { return player.isPlaying(); }); }
    // Lets queued hops reach the GUI thread.
    void settle() {
        player.waitForIo();
        QCoreApplication::processEvents();
        player.waitForIo();
        QCoreApplication::processEvents();
    }
    // Pulls `frames` from the mixer in blocks; between blocks the I/O worker tops up and queued
    // calls are delivered, as they would be while a device plays.
    Stereo render(int64_t frames, int block = 256) {
        Stereo out;
        std::vector<float> buf(size_t(2 * block));
        for (int64_t done = 0; done < frames; done += block) {
            const int n = int(std::min<int64_t>(block, frames - done));
            player.audioEngine().renderOffline(buf.data(), n);
            for (int i = 0; i < n; ++i) {
                out.left.push_back(buf[size_t(2 * i)]);
                out.right.push_back(buf[size_t(2 * i + 1)]);
            }
            settle();
        }
        return out;
    }
    int count(const std::string& entry) const { return int(std::count(log.begin(), log.end(), entry)); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    PlayerController player;
    std::vector<std::string> log;
    std::vector<double> progress;
};

} // namespace quorvel::test

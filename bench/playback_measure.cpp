// Playback figures, each measured in one run:
//   cpu      process CPU time / audio duration while the player plays a 10-minute stereo 48 kHz
//            and a 10-minute 6-channel 96 kHz file (pulled offline as fast as the engine goes),
//            and over 15 s in real time through SDL's dummy driver
//   latency  play() to the first non-silent sample leaving the mixer, and seek-while-playing to
//            the first sample of the new place: medians of 50, with a device thread that pulls
//            1024-frame blocks in real time
//   rss      peak resident memory while playing a 60-minute file against a 1-minute file
//   reopen   through the real output (SDL_AUDIODRIVER decides which): play() to the first block
//            with sound handed to the device, with the device still open from the last run and
//            with it closed (as after the idle timeout or the bubble hiding): medians of 20; and
//            how long releaseOutput() holds the caller and the device takes to close
// Usage: playback_measure DIR [cpu|latency|rss|reopen]...   (cpu, latency and rss without a choice)
// Writes its fixtures (16-bit WAV) into DIR and removes them afterwards.

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "playback/PlayerController.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

// A 16-bit PCM WAV of `seconds` of a tone per channel (never silent), written in blocks.
void writeWav(const std::string& path, int rate, int channels, double seconds) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::exit(1);
    const uint64_t frames = uint64_t(seconds * rate);
    const uint32_t dataBytes = uint32_t(frames * uint64_t(channels) * 2);
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    u32(uint32_t(rate * channels * 2));
    u16(uint16_t(channels * 2));
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::vector<int16_t> block;
    for (uint64_t start = 0; start < frames; start += 65536) {
        const uint64_t n = std::min<uint64_t>(65536, frames - start);
        block.resize(size_t(n) * size_t(channels));
        for (uint64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                block[size_t(i) * size_t(channels) + size_t(c)] =
                    int16_t(8000 * std::sin(double(start + i) * (0.01 + 0.003 * c)) + (c + 1) * 100);
        std::fwrite(block.data(), 2, block.size(), f);
    }
    std::fclose(f);
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool waitFor(const std::function<bool()>& condition, double seconds = 30) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

bool loadInto(PlayerController& player, const std::string& path) {
    bool loaded = false;
    player.load(QString::fromStdString(path), [&] { loaded = true; });
    return waitFor([&] { return loaded; });
}

// Plays the whole file, pulling the mixer as fast as it goes; returns the audio seconds played.
double playOfflineToEnd(PlayerController& player) {
    bool finished = false;
    player.onFinished = [&] { finished = true; };
    player.play();
    waitFor([&] { return player.isPlaying(); });
    std::vector<float> block(2 * 4096);
    int64_t frames = 0;
    while (!finished) {
        player.audioEngine().renderOffline(block.data(), 4096);
        frames += 4096;
        player.waitForIo();
        QCoreApplication::processEvents();
    }
    return double(frames) / player.state().sourceSampleRate;
}

void measureCpu(const std::string& dir) {
    struct File {
        const char* name;
        int rate, channels;
    };
    for (const File& kind : {File{"stereo 48 kHz", 48000, 2}, File{"6-channel 96 kHz", 96000, 6}}) {
        const std::string path = dir + "/cpu.wav";
        writeWav(path, kind.rate, kind.channels, 600);
        PlayerController player(PlayerController::Options{AudioEngine::Output::offline, nullptr, nullptr, nullptr});
        if (!loadInto(player, path)) std::exit(1);
        const double cpu0 = cpuSeconds();
        const auto wall0 = Clock::now();
        const double audio = playOfflineToEnd(player);
        const double cpu = cpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        std::printf("cpu  %-17s offline, 600 s of audio: %.2f s CPU in %.2f s = %.3f %% of one core per audio second\n",
                    kind.name, cpu, wall, 100 * cpu / audio);
        std::filesystem::remove(path);
    }
    // Real time through SDL's dummy driver: the device thread, SDL's conversion and the timer too.
    const std::string path = dir + "/cpu.wav";
    writeWav(path, 48000, 2, 20);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    {
        PlayerController player;
        if (!loadInto(player, path)) std::exit(1);
        player.play();
        waitFor([&] { return player.isPlaying(); });
        const double cpu0 = cpuSeconds();
        const auto wall0 = Clock::now();
        QEventLoop idle; // sleeps in the event loop: only the player's own work counts
        QTimer::singleShot(15'000, &idle, &QEventLoop::quit);
        idle.exec();
        const double cpu = cpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        std::printf("cpu  stereo 48 kHz     dummy driver, real time: %.3f s CPU in %.2f s = %.3f %% of one core\n", cpu,
                    wall, 100 * cpu / wall);
    }
    std::filesystem::remove(path);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void measureLatency(const std::string& dir) {
    const std::string path = dir + "/latency.wav";
    const int rate = 48000;
    writeWav(path, rate, 2, 60);
    PlayerController player(PlayerController::Options{AudioEngine::Output::offline, nullptr, nullptr, nullptr});
    if (!loadInto(player, path)) std::exit(1);
    // A device thread: one 1024-frame block per 1024 / rate seconds; notes when sound starts.
    std::atomic<bool> done{false};
    std::atomic<int64_t> firstSoundNs{-1};
    std::atomic<bool> armed{false};
    std::thread device([&] {
        std::vector<float> block(2 * 1024);
        auto next = Clock::now();
        while (!done.load()) {
            player.audioEngine().renderOffline(block.data(), 1024);
            const auto rendered = Clock::now();
            if (armed.load()) {
                for (int i = 0; i < 1024; ++i)
                    if (block[size_t(2 * i)] != 0) {
                        const auto at = rendered + std::chrono::nanoseconds(int64_t(1e9 * i / rate));
                        firstSoundNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
                        armed.store(false);
                        break;
                    }
            }
            next += std::chrono::nanoseconds(int64_t(1e9 * 1024 / rate));
            std::this_thread::sleep_until(next);
        }
    });
    auto nowNs = [] { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); };
    std::vector<double> starts, seeks;
    for (int i = 0; i < 50; ++i) {
        player.stop();
        waitFor([] { return false; }, 0.05);
        firstSoundNs.store(-1);
        armed.store(true);
        const int64_t t0 = nowNs();
        player.play();
        waitFor([&] { return firstSoundNs.load() >= 0; });
        starts.push_back(double(firstSoundNs.load() - t0) / 1e6);
    }
    for (int i = 0; i < 50; ++i) {
        player.play();
        waitFor([&] { return player.isPlaying(); });
        waitFor([] { return false; }, 0.1);
        // Mute while seeking so that the first sound after the seek is the new place's.
        player.setMuted(true, 0);
        player.setMuted(true, 1);
        waitFor([] { return false; }, 0.05);
        firstSoundNs.store(-1);
        armed.store(true);
        const int64_t t0 = nowNs();
        player.seek(0.1 + 0.8 * i / 50.0);
        player.setMuted(false, 0);
        player.setMuted(false, 1);
        waitFor([&] { return firstSoundNs.load() >= 0; });
        seeks.push_back(double(firstSoundNs.load() - t0) / 1e6);
    }
    done.store(true);
    device.join();
    std::printf("latency  play() to first sound:            median %.1f ms (min %.1f, max %.1f) of 50\n", median(starts),
                *std::min_element(starts.begin(), starts.end()), *std::max_element(starts.begin(), starts.end()));
    std::printf("latency  seek while playing to new place:  median %.1f ms (min %.1f, max %.1f) of 50\n", median(seeks),
                *std::min_element(seeks.begin(), seeks.end()), *std::max_element(seeks.begin(), seeks.end()));
    std::filesystem::remove(path);
}

void measureReopen(const std::string& dir) {
    const std::string path = dir + "/reopen.wav";
    writeWav(path, 48000, 2, 20);
    PlayerController player;
    if (!loadInto(player, path)) std::exit(1);
    {
        const auto t0 = Clock::now();
        player.play();
        if (!waitFor([&] { return player.state().outputOpen; })) std::exit(1);
        std::printf("reopen  first play() of the process to the device open: %.1f ms\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    auto nowNs = [] { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); };
    // play() from the start until the render has gone past the first frame (the playhead moves).
    std::vector<double> open, reopened, opening, closing, closed;
    auto firstBlock = [&](bool noteOpen) {
        const int64_t t0 = nowNs();
        player.play();
        if (noteOpen) {
            if (!waitFor([&] { return player.state().outputOpen; })) std::exit(1);
            opening.push_back(double(nowNs() - t0) / 1e6);
        }
        if (!waitFor([&] { return player.isPlaying() && player.currentFraction() > 0; })) std::exit(1);
        return double(nowNs() - t0) / 1e6;
    };
    for (int i = 0; i < 20; ++i) {
        player.stop();
        waitFor([] { return false; }, 0.2);
        open.push_back(firstBlock(false));
        player.stop();
        waitFor([] { return false; }, 0.2);
        const int64_t c0 = nowNs();
        player.releaseOutput();
        closing.push_back(double(nowNs() - c0) / 1e6);
        if (!waitFor([&] { return !player.state().outputOpen; }, 10)) std::exit(1);
        closed.push_back(double(nowNs() - c0) / 1e6);
        waitFor([] { return false; }, 0.2);
        reopened.push_back(firstBlock(true));
    }
    player.stop();
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    std::printf("reopen  %s: play() to the first block with sound: device open median %.1f ms (max %.1f), device "
                "closed median %.1f ms (max %.1f); play() to the device open again median %.1f ms (max %.1f); "
                "releaseOutput() returns in %.2f ms, the device closed after %.1f ms (medians of 20)\n",
                driver ? driver : "(default)", median(open), *std::max_element(open.begin(), open.end()),
                median(reopened), *std::max_element(reopened.begin(), reopened.end()), median(opening),
                *std::max_element(opening.begin(), opening.end()), median(closing), median(closed));
    std::filesystem::remove(path);
}

// In a child process: plays FILE to its end offline and prints its peak RSS in KiB.
int rssChild(const std::string& path) {
    PlayerController player(PlayerController::Options{AudioEngine::Output::offline, nullptr, nullptr, nullptr});
    if (!loadInto(player, path)) return 1;
    playOfflineToEnd(player);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("%ld\n", u.ru_maxrss);
    return 0;
}

long peakRss(const char* self, const std::string& path) {
    const std::string cmd = std::string("'") + self + "' --rss-child '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    long kb = -1;
    if (p && std::fscanf(p, "%ld", &kb) != 1) kb = -1;
    if (p) pclose(p);
    return kb;
}

void measureRss(const char* self, const std::string& dir) {
    const std::string shortFile = dir + "/one-minute.wav", longFile = dir + "/sixty-minutes.wav";
    writeWav(shortFile, 48000, 2, 60);
    writeWav(longFile, 48000, 2, 3600);
    const long a = peakRss(self, shortFile), b = peakRss(self, longFile);
    std::printf("rss  peak while playing, stereo 48 kHz: 1 min %ld KiB, 60 min %ld KiB, ratio %.3f\n", a, b,
                double(b) / double(a));
    std::filesystem::remove(shortFile);
    std::filesystem::remove(longFile);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--rss-child") == 0) return rssChild(argv[2]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: playback_measure DIR [cpu|latency|rss]...\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    std::vector<std::string> what(argv + 2, argv + argc);
    if (what.empty()) what = {"cpu", "latency", "rss"};
    for (const auto& w : what) {
        if (w == "cpu") measureCpu(dir);
        else if (w == "latency") measureLatency(dir);
        else if (w == "rss") measureRss(argv[0], dir);
        else if (w == "reopen") measureReopen(dir);
    }
    return 0;
}

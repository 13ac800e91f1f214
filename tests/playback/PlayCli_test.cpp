// `quorvel play` end to end through SDL's disk driver: the samples written are the file's, each
// channel on its side; --solo and --mute pick the channels; bad input exits as documented.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

#include <cstring>
#include <filesystem>

#include "support/Fixtures.h"
#include "support/QtWait.h"

using namespace quorvel::test;

namespace {

// The left and right samples of the interleaved stereo floats the disk driver wrote, in order.
struct Written {
    std::vector<float> left, right;
};

// Runs play with the disk driver and reads back the interleaved float stereo it wrote.
Written playToDisk(const std::string& file, const std::string& extra, const TempDir& dir, int* status) {
    const std::string raw = dir.file("out.raw");
    // Removing the previous run's file keeps a run that writes nothing from being read as the last
    // run's output.
    std::remove(raw.c_str());
    const auto r = runCommand("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + shellQuote(raw) + " " +
                              shellQuote(QUORVEL_BINARY) + " play " + shellQuote(file) + " " + extra + " 2>/dev/null");
    *status = r.status;
    Written w;
    const Bytes bytes = readBytes(raw);
    // Each frame is two 32-bit floats, 8 bytes, and a trailing partial frame is dropped. For
    // example, 64004 bytes give 8000 frames.
    const size_t frames = bytes.size() / 8;
    for (size_t i = 0; i < frames; ++i) {
        float lr[2];
        std::memcpy(lr, bytes.data() + 8 * i, 8);
        w.left.push_back(lr[0]);
        w.right.push_back(lr[1]);
    }
    return w;
}

// Returns the size when every frame is silent, which is what the all-silent case expects.
size_t firstSound(const Written& w) {
    for (size_t i = 0; i < w.left.size(); ++i)
        if (w.left[i] != 0 || w.right[i] != 0) return i;
    return w.left.size();
}

} // namespace

TEST(PlayCommand, WritesEachChannelOnItsSideAndSoloAndMutePick) {
    TempDir dir;
    const std::string path = dir.file("stereo.wav");
    const int rate = 8000, frames = 4000;
    const auto left = sine(440, 0.5, rate, frames, 0.3), right = sine(1000, 0.25, rate, frames, 0.7);
    writeWav(path, {left, right}, rate, 32, true);

    struct Case {
        std::string args;
        bool left, right;
    };
    // Channel numbers on the command line count from 1, so --solo 2 keeps the right channel only.
    // --solo 1 --mute 1 is silent because mute wins over solo.
    for (const Case& c : {Case{"", true, true}, Case{"--solo 2", false, true}, Case{"--mute 2", true, false},
                          Case{"--solo 1 --mute 1", false, false}}) {
        SCOPED_TRACE(c.args);
        int status = -1;
        const Written w = playToDisk(path, c.args, dir, &status);
        EXPECT_EQ(status, 0);
        const size_t at = firstSound(w);
        if (!c.left && !c.right) {
            EXPECT_EQ(at, w.left.size());
            continue;
        }
        ASSERT_GE(w.left.size(), at + frames);
        int wrong = 0;
        for (int i = 0; i < frames; ++i) {
            // The file is 32-bit float and stereo goes through at full gain, so each side must
            // equal its channel exactly and the silenced side exactly 0.
            wrong += w.left[at + size_t(i)] != (c.left ? left[size_t(i)] : 0.0f);
            wrong += w.right[at + size_t(i)] != (c.right ? right[size_t(i)] : 0.0f);
        }
        EXPECT_EQ(wrong, 0);
        // Only silence may follow the file's last frame.
        for (size_t i = at + frames; i < w.left.size(); ++i) ASSERT_TRUE(w.left[i] == 0 && w.right[i] == 0);
    }
}

TEST(PlayCommand, FromSkipsAhead) {
    TempDir dir;
    const std::string path = dir.file("mono.wav");
    const auto signal = sine(300, 0.5, 8000, 8000, 0.2);
    writeWav(path, {signal}, 8000, 32, true);
    int status = -1;
    const Written w = playToDisk(path, "--from 0.5", dir, &status);
    EXPECT_EQ(status, 0);
    const size_t at = firstSound(w);
    ASSERT_LT(at, w.left.size());
    // --from 0.5 of an 8000-frame file starts at frame 4000.
    EXPECT_EQ(w.left[at], signal[4000]);
    EXPECT_EQ(w.right[at], signal[4000]);
}

TEST(PlayCommand, BadInput) {
    TempDir dir;
    const std::string wav = dir.file("ok.wav"), junk = dir.file("junk.wav");
    writeWav(wav, {sine(440, 0.5, 8000, 800)}, 8000);
    writeBytes(junk, Bytes(50, 1));
    struct Case {
        std::string args;
        int status;
    };
    const std::string bin = shellQuote(QUORVEL_BINARY);
    // Status 2 covers usage errors: no file, a channel the mono file lacks, or a --from that is
    // not a number. Status 1 covers a file that is missing or does not read as audio.
    for (const Case& c : {Case{"play", 2}, Case{"play " + shellQuote(wav) + " --solo 2", 2},
                          Case{"play " + shellQuote(wav) + " --from x", 2}, Case{"play " + shellQuote(junk), 1},
                          Case{"play " + shellQuote(dir.file("missing.wav")), 1}}) {
        SCOPED_TRACE(c.args);
        // The dummy driver plays to nothing, so these runs check only the exit status and stdout.
        const auto r = runCommand("SDL_AUDIODRIVER=dummy " + bin + " " + c.args + " 2>/dev/null");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, ""); // stdout is not a terminal: no status line
    }
}

TEST(PlayCommand, CtrlCStopsWith130) {
    TempDir dir;
    const std::string wav = dir.file("long.wav");
    // 60 s of audio, so the process is still playing when signalled.
    writeWav(wav, {sine(440, 0.5, 8000, 8000 * 60)}, 8000);
    // Play runs in the background. After 0.3 s SIGINT is sent every 0.2 s until kill fails because
    // the process is gone, up to 100 times. Then wait's status is echoed. 130 is 128 + 2, the
    // SIGINT number.
    const auto r = runCommand("SDL_AUDIODRIVER=dummy " + shellQuote(QUORVEL_BINARY) + " play " + shellQuote(wav) +
                              " 2>/dev/null & pid=$!; sleep 0.3;"
                              " for i in $(seq 100); do kill -INT $pid 2>/dev/null || break; sleep 0.2; done;"
                              " wait $pid; echo $?");
    EXPECT_EQ(r.out, "130\n");
}

TEST(PlayCommand, SigtermAndSigintEndPlaybackWith143And130) {
    // SDL would take both signals for a quit event nobody reads, and play on: `timeout`, a logout or a
    // service manager would wait for the end of the file.
    TempDir dir;
    const std::string wav = dir.file("long.wav");
    // 600 s of audio, so only the signal can end the run within the timeouts.
    writeWav(wav, {sine(440, 0.5, 8000, 8000 * 600)}, 8000);
    // 143 is 128 + SIGTERM's 15 and 130 is 128 + SIGINT's 2, here expected as ordinary exit codes.
    for (const auto& [signal, status] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
        SCOPED_TRACE(signal);
        const std::string raw = dir.file("out.raw");
        std::filesystem::remove(raw);
        QProcess play;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("disk"));
        env.insert(QStringLiteral("SDL_DISKAUDIOFILE"), QString::fromStdString(raw));
        play.setProcessEnvironment(env);
        play.start(QStringLiteral(QUORVEL_BINARY), {QStringLiteral("play"), QString::fromStdString(wav)});
        ASSERT_TRUE(play.waitForStarted(30'000));
        // Playing, so past every start-up step: the mix reaches the file.
        ASSERT_TRUE(waitUntil([&] {
            std::error_code ec;
            const auto size = std::filesystem::file_size(raw, ec);
            // Stops waiting once the mix has reached the file or the process has already ended.
            // The next assertion tells the two apart and shows stderr if it ended.
            return (!ec && size > 0) || play.state() == QProcess::NotRunning;
        }, 60'000));
        ASSERT_EQ(play.state(), QProcess::Running) << play.readAllStandardError().toStdString();
        ::kill(pid_t(play.processId()), signal);
        ASSERT_TRUE(play.waitForFinished(60'000)) << "still playing";
        // A normal exit means the program caught the signal and returned the code itself, rather
        // than being terminated by the signal.
        EXPECT_EQ(play.exitStatus(), QProcess::NormalExit) << "killed by the signal rather than ended by it: "
                                                            << play.readAllStandardError().toStdString();
        EXPECT_EQ(play.exitCode(), status);
    }
}

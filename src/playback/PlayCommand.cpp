#include "playback/PlayCommand.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "platform/AudioFile.h"
#include "playback/PlayerController.h"

namespace quorvel {

namespace {

// The signal that asked playback to end (SIGINT from Ctrl+C, SIGTERM from a logout, `timeout` or a
// service manager), 0 while none has; the process then exits 128 + its number, as the shell reports it.
volatile std::sig_atomic_t interrupted = 0;
// The write end of a pipe the event loop watches, so that a signal wakes it at once and nothing has
// to look for one at intervals while the file plays; -1 when there is none.
volatile std::sig_atomic_t wakeFd = -1;
extern "C" void onInterrupt(int signal) {
    interrupted = signal;
    if (const int fd = wakeFd; fd >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1); // full pipe: a wake-up is pending anyway
    }
}

struct PlayArgs {
    std::string path;
    double from = 0;
    std::vector<int> solo, mute; // as given, from 1
};

void usage(std::ostream& err) { err << "Usage: quorvel play FILE [--from S] [--solo N]... [--mute N]...\n"; }

std::optional<PlayArgs> parse(const std::vector<std::string>& args, std::ostream& err) {
    PlayArgs a;
    cli::ArgWalk walk(args, /*equalsForm*/ false);
    while (walk.next()) {
        const std::string& arg = walk.arg();
        std::optional<std::string> value;
        if (walk.option("--from", value) || walk.option("--solo", value) || walk.option("--mute", value)) {
            if (!value) {
                err << "quorvel play: " << arg << " needs a value\n";
                return std::nullopt;
            }
            bool good = false;
            if (arg == "--from") {
                const auto from = cli::realNumber(*value);
                good = from && *from >= 0;
                if (good) a.from = *from;
            } else {
                const auto n = cli::wholeNumber(*value, 1, std::numeric_limits<int>::max());
                good = n.has_value();
                if (good) (arg == "--solo" ? a.solo : a.mute).push_back(int(*n));
            }
            if (!good) {
                err << "quorvel play: bad value for " << arg << ": '" << *value << "'\n";
                return std::nullopt;
            }
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            err << "quorvel play: unknown option '" << arg << "'\n";
            return std::nullopt;
        } else if (a.path.empty()) {
            a.path = arg;
        } else {
            err << "quorvel play: one FILE only\n";
            return std::nullopt;
        }
    }
    if (a.path.empty()) return std::nullopt;
    return a;
}

std::string clockText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const auto ms = int64_t(std::llround(seconds * 1000));
    char text[48];
    const int64_t h = ms / 3'600'000, m = ms / 60'000 % 60, s = ms / 1000 % 60, f = ms % 1000;
    if (h > 0) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", (long long)h, (long long)m, (long long)s, (long long)f);
    else std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", (long long)m, (long long)s, (long long)f);
    return text;
}

} // namespace

int playCommand(int argc, char** argv) {
    std::vector<std::string> args(argv + 2, argv + argc);
    std::ostream& err = std::cerr;
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        usage(std::cout);
        std::cout << "  --from S    start S seconds in\n"
                     "  --solo N    hear only channel N (repeatable; mute wins over solo)\n"
                     "  --mute N    silence channel N (repeatable)\n"
                     "Exit status: 0 at the end of the file, 130 on Ctrl+C, 143 on SIGTERM, 1 unreadable file,\n"
                     "2 usage error.\n";
        return 0;
    }
    const auto parsed = parse(args, err);
    if (!parsed) {
        usage(err);
        return 2;
    }
    const PlayArgs& a = *parsed;
    int wakePipe[2] = {-1, -1};
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0) wakeFd = wakePipe[1];
    struct sigaction action{};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previousInt{}, previousTerm{};
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    struct Restore {
        struct sigaction &previousInt, &previousTerm;
        int (&pipe)[2];
        ~Restore() {
            sigaction(SIGINT, &previousInt, nullptr);
            sigaction(SIGTERM, &previousTerm, nullptr);
            wakeFd = -1;
            for (int fd : pipe)
                if (fd >= 0) ::close(fd);
        }
    } restore{previousInt, previousTerm, wakePipe};

    // The controller reports nothing when a file does not open; ask the file layer for the reason.
    if (auto why = cli::unreadableReason(a.path); !why.empty()) {
        cli::reportFileProblem(err, "play", a.path, why);
        return 1;
    }
    std::string why;
    int channels = 0;
    int64_t frames = 0;
    double rate = 0;
    {
        auto reader = AudioFileReader::open(a.path, &why);
        if (!reader) {
            cli::reportFileProblem(err, "play", a.path, why.empty() ? "not a readable audio file" : why);
            return 1;
        }
        channels = reader->channelCount();
        frames = reader->length();
        rate = reader->sampleRate();
    }
    for (int n : a.solo)
        if (n > channels) {
            err << "quorvel play: --solo " << n << ": the file has " << channels << " channel(s)\n";
            return 2;
        }
    for (int n : a.mute)
        if (n > channels) {
            err << "quorvel play: --mute " << n << ": the file has " << channels << " channel(s)\n";
            return 2;
        }
    if (!std::isfinite(rate) || rate < 1 || rate > 1e7) {
        std::ostringstream text;
        text << "unsupported sample rate " << rate;
        cli::reportFileProblem(err, "play", a.path, text.str());
        return 1;
    }
    if (channels < 1 || frames < 1) return 0; // nothing to hear

    int qargc = 1;
    QCoreApplication app(qargc, argv);
    // Nobody presses a button here: a longer device buffer (85 ms at 48 kHz) lets the audio thread
    // sleep four times as long between blocks.
    PlayerController::Options options;
    options.deviceBufferFrames = 4096;
    PlayerController player(options);
    for (int n : a.solo) player.setSoloed(true, n - 1);
    for (int n : a.mute) player.setMuted(true, n - 1);

    const bool terminal = isatty(STDOUT_FILENO) == 1;
    const double duration = double(frames) / rate;
    const std::string total = clockText(duration);
    bool statusShown = false;
    auto showStatus = [&](double fraction) {
        if (!terminal) return;
        std::cout << "\r" << clockText(fraction * duration) << " / " << total << std::flush;
        statusShown = true;
    };

    bool started = false, finished = false;
    // Without a terminal there is no status line, and the player need not report its progress.
    if (terminal) player.onProgress = showStatus;
    player.onFinished = [&] {
        finished = true;
        showStatus(1.0);
        QCoreApplication::exit(0);
    };
    player.onPlayStateChanged = [&](bool playing) {
        if (playing) {
            started = true;
            return;
        }
        if (!started) return;
        // A stop that is not followed by onFinished: the rest of the file could not be read.
        QTimer::singleShot(0, &app, [&] {
            if (finished || interrupted) return;
            if (statusShown) std::cout << "\n";
            statusShown = false;
            cli::reportFileProblem(err, "play", a.path, "could not be read to its end");
            QCoreApplication::exit(1);
        });
    };
    player.load(QString::fromStdString(a.path), [&] {
        if (a.from > 0) player.seek(a.from / duration);
        player.play();
    });

    // Opening can fail after the check above (the file went away): give up rather than wait forever.
    QTimer::singleShot(30'000, &app, [&] {
        if (started) return;
        cli::reportFileProblem(err, "play", a.path, "could not be opened");
        QCoreApplication::exit(1);
    });

    auto onSignal = [&] {
        if (!interrupted) return;
        player.stop();
        QCoreApplication::exit(128 + interrupted);
    };
    std::unique_ptr<QSocketNotifier> signalNotifier;
    QTimer interruptPoll; // only where no pipe could be made
    if (wakePipe[0] >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(wakePipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &app, [&] {
            char drain[16];
            while (::read(wakePipe[0], drain, sizeof drain) > 0) {
            }
            onSignal();
        });
        QTimer::singleShot(0, &app, onSignal); // a signal that came before the loop ran
    } else {
        QObject::connect(&interruptPoll, &QTimer::timeout, &app, onSignal);
        interruptPoll.start(20);
    }

    const int status = QCoreApplication::exec();
    if (statusShown) std::cout << "\n" << std::flush;
    return status;
}

} // namespace quorvel

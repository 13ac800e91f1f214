#include "app/AppMain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>

#include "app/AppDelegate.h"
#include "app/Dispatch.h"
#include "app/PlatformChoice.h"
#include "app/SingleInstance.h"
#include "ui/ScrollAreaAccessible.h"

namespace quorvel {

namespace {

bool envSet(const char* name) { return !qEnvironmentVariableIsEmpty(name); }

// The FILE arguments as absolute paths; an argument that names no file is a usage error.
std::optional<QStringList> fileArguments(const QStringList& arguments) {
    QStringList files;
    for (const QString& arg : arguments.mid(1)) {
        const QFileInfo info(arg);
        if (!info.exists()) {
            std::cerr << "quorvel: '" << arg.toStdString() << "' is neither a file nor a command\n"
                      << "Run 'quorvel help' for the commands.\n";
            return std::nullopt;
        }
        files << info.absoluteFilePath();
    }
    return files;
}

// SIGTERM (a logout, `systemctl --user stop`, `kill`) and SIGINT (Ctrl+C in the terminal that started
// the app) end the app as its Quit item does, with the same clean-up. The handler only writes a byte
// into a pipe; the GUI thread reads it. A second signal while the app finishes its work changes nothing.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void()> onSignal) {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        writeEnd = fds[1];
        notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this, onSignal] {
            char drained[16];
            while (::read(fds[0], drained, sizeof drained) > 0) {
            }
            onSignal();
        });
        struct sigaction action {};
        action.sa_handler = &TerminationSignals::handle;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int s : {SIGTERM, SIGINT}) ::sigaction(s, &action, nullptr);
    }
    ~TerminationSignals() {
        for (int s : {SIGTERM, SIGINT}) ::signal(s, SIG_DFL);
        notifier.reset();
        writeEnd = -1;
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    static void handle(int) {
        const int saved = errno;
        const char byte = 1;
        if (writeEnd >= 0 && ::write(writeEnd, &byte, 1) < 0) {
            // A full pipe already holds a request to quit.
        }
        errno = saved;
    }

    static inline volatile std::sig_atomic_t writeEnd = -1;
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};

} // namespace

int appMain(int argc, char** argv, bool searchWindow) {
    // What is handed to a running instance: the FILE arguments, or the request for the search window.
    const auto handOver = [searchWindow]() -> std::optional<QStringList> {
        if (searchWindow) return QStringList{SingleInstance::searchWindowRequest};
        return fileArguments(QCoreApplication::arguments());
    };
    {
        // A running instance takes the files before this process pays for a display connection and
        // the GUI plugins; only a first start goes on. Without a display Qt's GUI cannot start, but a
        // running instance can still take the files.
        QCoreApplication core(argc, argv);
        const auto files = handOver();
        if (!files) return 2;
        if (SingleInstance::forward(SingleInstance::defaultName(), *files)) {
            if (files->isEmpty()) std::cerr << "Quorvel is already running.\n";
            return 0;
        }
        if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY") && !envSet("QT_QPA_PLATFORM")) {
            std::cerr << "No display found: the tray app needs a graphical desktop.\n"
                      << (searchWindow ? "Try the command line instead, for example: quorvel search WORDS"
                                       : "Try the command line instead, for example: quorvel analyze ")
                      << (searchWindow ? std::string() : files->isEmpty() ? std::string("FILE") : files->first().toStdString())
                      << "\n";
            return 1;
        }
        if (!PlatformChoice::apply()) return 1;
    }

    QApplication app(argc, argv);
    PlatformChoice::restore();
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    ScrollAreaAccessible::install();
    // From here on, before anything can be asked of the app from outside.
    TerminationSignals termination([] { QApplication::quit(); });

    const auto handed = handOver();
    if (!handed) return 2;
    const QStringList files = searchWindow ? QStringList{} : *handed;

    SingleInstance instance;
    switch (instance.claim(*handed)) {
    case SingleInstance::Claim::forwarded:
        if (handed->isEmpty()) std::cerr << "Quorvel is already running.\n";
        return 0;
    case SingleInstance::Claim::taken:
        // Starting anyway would make a second instance that `quorvel FILE` and `quorvel quit` cannot reach.
        std::cerr << "quorvel: cannot start: " << instance.problem().toStdString() << "\n"
                  << "Another user may be holding the name: remove what is there, or start Quorvel with "
                     "XDG_RUNTIME_DIR set to a folder of your own (as a desktop session does).\n";
        return 1;
    case SingleInstance::Claim::failed:
        std::cerr << "quorvel: could not listen on " << instance.serverName().toStdString() << " ("
                  << instance.problem().toStdString() << "); later starts will open their own instance\n";
        break;
    case SingleInstance::Claim::listening:
        break;
    }

    int status = 0;
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        // The newest hand-over wins: the bubble shows one file at a time.
        instance.onFiles = [&delegate](const QStringList& paths) { delegate.openFile(paths.last()); };
        instance.onQuit = [] { QApplication::quit(); };
        instance.onSearchWindow = [&delegate] { delegate.openSearchWindow(); };
        if (!files.isEmpty()) delegate.openFile(files.last());
        if (searchWindow) delegate.openSearchWindow();
        status = QApplication::exec();
        instance.onFiles = nullptr;
        instance.onQuit = nullptr;
        instance.onSearchWindow = nullptr;
        Dispatch::waitForBackgroundWork();
    }
    return status;
}

} // namespace quorvel

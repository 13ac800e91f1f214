#include "app/AppMain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <iostream>

#include "app/AppDelegate.h"
#include "app/Dispatch.h"
#include "app/PlatformChoice.h"
#include "app/SingleInstance.h"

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

} // namespace

int appMain(int argc, char** argv) {
    {
        // A running instance takes the files before this process pays for a display connection and
        // the GUI plugins; only a first start goes on. Without a display Qt's GUI cannot start, but a
        // running instance can still take the files.
        QCoreApplication core(argc, argv);
        const auto files = fileArguments(QCoreApplication::arguments());
        if (!files) return 2;
        if (SingleInstance::forward(SingleInstance::defaultName(), *files)) {
            if (files->isEmpty()) std::cerr << "Quorvel is already running.\n";
            return 0;
        }
        if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY") && !envSet("QT_QPA_PLATFORM")) {
            std::cerr << "No display found: the tray app needs a graphical desktop.\n"
                      << "Try the command line instead, for example: quorvel analyze "
                      << (files->isEmpty() ? std::string("FILE") : files->first().toStdString()) << "\n";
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

    const auto files = fileArguments(QCoreApplication::arguments());
    if (!files) return 2;

    SingleInstance instance;
    switch (instance.claim(*files)) {
    case SingleInstance::Claim::forwarded:
        if (files->isEmpty()) std::cerr << "Quorvel is already running.\n";
        return 0;
    case SingleInstance::Claim::failed:
        std::cerr << "quorvel: could not listen on " << instance.serverName().toStdString()
                  << "; later starts will open their own instance\n";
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
        if (!files->isEmpty()) delegate.openFile(files->last());
        status = QApplication::exec();
        instance.onFiles = nullptr;
        instance.onQuit = nullptr;
        Dispatch::waitForBackgroundWork();
    }
    return status;
}

} // namespace quorvel

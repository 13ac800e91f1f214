#include "app/DesktopSelection.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <signal.h>
#include <unistd.h>

#include "app/ActiveWindow.h"
#include "app/PlatformChoice.h"
#include "app/WaylandDataControl.h"
#include "app/X11Clipboard.h"
#include "naming/Settings.h"

namespace quorvel {

DesktopSelection::DesktopSelection(QObject* parent) : QObject(parent) {
    if (!PlatformChoice::onWayland()) return;
    std::unique_ptr<ClipboardWatch> dataControl = WaylandDataControl::open();
    std::unique_ptr<ClipboardWatch> xwayland = dataControl ? nullptr : X11Clipboard::open();
    source = clipboardSourceFor(true, dataControl != nullptr, xwayland != nullptr);
    foreignClipboard = dataControl ? std::move(dataControl) : std::move(xwayland);
}

DesktopSelection::ClipboardSource DesktopSelection::clipboardSourceFor(bool wayland, bool dataControlOffered,
                                                                       bool xwaylandOpened) {
    if (!wayland) return ClipboardSource::application;
    if (dataControlOffered) return ClipboardSource::dataControl;
    if (xwaylandOpened) return ClipboardSource::xwayland;
    return ClipboardSource::none;
}

namespace {

// Ends the command and everything it started: it runs as the leader of a process group of its own.
// Only while the leader has not been waited for, so the group's number still names that group.
void endCommandGroup(QProcess* p) {
    if (p->state() == QProcess::NotRunning) return;
    if (const qint64 pid = p->processId(); pid > 0) ::kill(-pid_t(pid), SIGKILL);
    p->kill();
}

} // namespace

DesktopSelection::~DesktopSelection() {
    if (command) {
        command->disconnect(this);
        endCommandGroup(command);
        command->waitForFinished(1000);
    }
}

SelectionSource::Front DesktopSelection::frontmost() {
    return frontOverride ? frontOverride() : ActiveWindow::front();
}

std::optional<QString> DesktopSelection::selection() {
    startCommand();
    return latest;
}

void DesktopSelection::report(const std::optional<QString>& path) {
    latest = path;
    if (onChanged) onChanged();
}

std::optional<QString> DesktopSelection::clipboardSelection(const QMimeData* data) {
    if (!data || !data->hasFormat(QStringLiteral("text/uri-list"))) return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty()) return std::nullopt;
    if (urls.size() != 1 || !urls.first().isLocalFile()) return QString();
    return urls.first().toLocalFile();
}

void DesktopSelection::setWatchClipboard(bool on) {
    if (source == ClipboardSource::none) return;
    if (foreignClipboard) {
        clipboardConnected = on;
        if (on) foreignClipboard->onChanged = [this](const std::optional<QByteArray>& list) { foreignClipboardChanged(list); };
        else foreignClipboard->onChanged = nullptr;
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || on == clipboardConnected) return;
    clipboardConnected = on;
    if (on) connect(clipboard, &QClipboard::dataChanged, this, &DesktopSelection::clipboardChanged);
    else disconnect(clipboard, &QClipboard::dataChanged, this, &DesktopSelection::clipboardChanged);
}

void DesktopSelection::clipboardChanged() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || clipboard->ownsClipboard()) return;
    if (auto said = clipboardSelection(clipboard->mimeData(QClipboard::Clipboard)))
        report(said->isEmpty() ? std::nullopt : std::optional<QString>(*said));
}

void DesktopSelection::foreignClipboardChanged(const std::optional<QByteArray>& uriList) {
    // Read as Qt reads a copy on X11, so both sources say the same about the same copy.
    QMimeData data;
    if (uriList) data.setData(QStringLiteral("text/uri-list"), *uriList);
    if (auto said = clipboardSelection(&data)) report(said->isEmpty() ? std::nullopt : std::optional<QString>(*said));
}

QStringList DesktopSelection::commandArguments(const QString& setting) {
    return QProcess::splitCommand(setting);
}

void DesktopSelection::startCommand() {
    // One run at a time and at most one per tick, also when changes make the watcher look between ticks.
    if (command || (sinceCommandStart.isValid() && sinceCommandStart.elapsed() < commandIntervalMs)) return;
    const auto setting = Settings::text(commandKey);
    const QStringList args = setting ? commandArguments(QString::fromStdString(*setting)) : QStringList{};
    if (args.isEmpty()) {
        // Switching the command off forgets what it said.
        if (lastCommandResult) lastCommandResult.reset();
        return;
    }
    command = new QProcess(this);
    command->setProgram(args.first());
    command->setArguments(args.mid(1));
    command->setStandardInputFile(QProcess::nullDevice());
    command->setStandardErrorFile(QProcess::nullDevice());
    // Its own process group, so that the time limit also reaches what the command started (a shell
    // script's children, a helper that hangs): ending only the command would leave them running.
    command->setChildProcessModifier([] { ::setpgid(0, 0); });
    commandOutput.clear();
    connect(command, &QProcess::readyReadStandardOutput, this, [this] {
        commandOutput += command->readAllStandardOutput();
        if (commandOutput.size() > commandOutputLimit) endCommandGroup(command);
    });
    connect(command, &QProcess::finished, this, &DesktopSelection::commandFinished);
    connect(command, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) commandFinished();
    });
    QTimer::singleShot(commandTimeLimitMs, command, [p = command] { endCommandGroup(p); });
    sinceCommandStart.start();
    ++starts;
    command->start();
}

void DesktopSelection::commandFinished() {
    if (!command) return;
    QProcess* done = command;
    command = nullptr;
    commandOutput += done->readAllStandardOutput();
    const bool ok = done->exitStatus() == QProcess::NormalExit && done->exitCode() == 0 &&
                    done->error() != QProcess::FailedToStart && commandOutput.size() <= commandOutputLimit;
    done->disconnect(this);
    done->deleteLater();
    // A failure, a time-out or a flood reads as no selection, as an empty answer does.
    const QString path = ok ? QString::fromLocal8Bit(commandOutput).trimmed() : QString();
    commandOutput.clear();
    const std::optional<QString> result = path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    if (result == lastCommandResult) return;
    lastCommandResult = result;
    report(result);
}

} // namespace quorvel

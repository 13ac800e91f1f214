#pragma once
// The Linux desktop as the selection watcher's source. The file managers do not publish their
// selection, so several channels each report what they learn, and the most recent report is the
// selection:
//   - the previewer on the session bus (Space in GNOME Files and Nemo), fed in by the shell;
//   - the clipboard holding one local file (copy in any file manager), while enabled: Qt's clipboard on
//     X11; in a Wayland session the compositor's data-control protocol, else XWayland's clipboard;
//   - the "selection_command" setting: a program run at most once per tick (argument list, no shell,
//     0.5 s limit, bounded output) whose trimmed standard output is the path.
// Who is in front comes from the window manager (X11), else is unknown.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/SelectionSource.h"
#include "naming/Settings.h"

class QMimeData;
class QProcess;

namespace quorvel {

class ClipboardWatch;

class DesktopSelection : public QObject, public SelectionSource {
    Q_OBJECT
public:
    static constexpr const char* commandKey = Settings::selectionCommandKey;
    static constexpr int commandIntervalMs = 550; // at most one run per 0.6 s tick
    static constexpr qint64 commandOutputLimit = 64 * 1024; // a path is at most 4 KiB; more is not a path

    explicit DesktopSelection(QObject* parent = nullptr);
    ~DesktopSelection() override;

    Front frontmost() override;
    std::optional<QString> selection() override;

    // A channel learnt the selection: a path, or none (nothing, several items, not a local file).
    void report(const std::optional<QString>& path);

    // Where copied files are learnt from. Qt's clipboard follows other programs' copies on X11 (and
    // wherever it is not Wayland's); a Wayland client may read the clipboard only while it has the
    // focus, so there the compositor's data-control protocol when it offers one, else XWayland's X11
    // clipboard when DISPLAY is set, else none: copying cannot show files in that session.
    enum class ClipboardSource { application, dataControl, xwayland, none };
    static ClipboardSource clipboardSourceFor(bool wayland, bool dataControlOffered, bool xwaylandOpened);
    ClipboardSource clipboardSource() const { return source; }

    // Follows the clipboard while on; nothing with no source.
    void setWatchClipboard(bool on);
    bool watchingClipboard() const { return clipboardConnected; }

    // What a clipboard holding `data` says about the selection: absent when it says nothing (text,
    // an image); a path for exactly one local file; an empty text for several files or remote ones.
    static std::optional<QString> clipboardSelection(const QMimeData* data);

    // The command's argument list from the setting's text (quotes group, no shell); empty when unset.
    static QStringList commandArguments(const QString& setting);

    // How long one run of the selection command may take before it is stopped.
    int commandTimeLimitMs = 500;
    bool commandRunning() const { return command != nullptr; }
    int commandStarts() const { return starts; }

    // Called after a channel reported a change, so the watcher can look at once.
    std::function<void()> onChanged;

    // Overrides who is in front (tests); unset, the window manager is asked.
    std::function<Front()> frontOverride;

private:
    void clipboardChanged();
    void foreignClipboardChanged(const std::optional<QByteArray>& uriList);
    void startCommand();
    void commandFinished();

    std::optional<QString> latest;
    ClipboardSource source = ClipboardSource::application;
    std::unique_ptr<ClipboardWatch> foreignClipboard; // data-control or XWayland
    bool clipboardConnected = false;
    QProcess* command = nullptr;
    QElapsedTimer sinceCommandStart;
    QByteArray commandOutput;
    std::optional<QString> lastCommandResult;
    int starts = 0;
};

} // namespace quorvel

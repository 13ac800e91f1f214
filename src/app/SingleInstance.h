#pragma once
// One running app per user. The first start listens on a local socket; a later start hands its FILE
// arguments (absolute paths) to it and ends. A socket file left behind by a crashed instance is
// replaced. Only processes of the same user are talked to, in either direction, and a name that a
// process of another user holds is never taken over or worked around: the app does not start.

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <functional>

namespace quorvel {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // QUORVEL_INSTANCE_NAME when set; else "quorvel.sock" in $XDG_RUNTIME_DIR (private to the user);
    // else "quorvel.sock" in privateTempFolder().
    static QString defaultName();
    // "quorvel-<uid>" in the temp folder ($TMPDIR, else /tmp), the socket's folder when the session
    // has no runtime folder. Anybody can create a name in the temp folder first, so claim() makes it
    // (mode 0700) or uses it only when it is a folder of this user, not a link, closed to others.
    static QString privateTempFolder();

    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);

    // forwarded: the running instance took the paths; listening: this is the running instance now;
    // taken: the name or its folder is held by another user (or is not private), see problem();
    // failed: listening failed for another reason, see problem().
    enum class Claim { forwarded, listening, taken, failed };
    // Hands `paths` to the running instance, or becomes the running instance when none answers.
    Claim claim(const QStringList& paths);
    // Why the last claim() was taken or failed.
    QString problem() const { return why; }

    // Sends `paths` to the instance listening under `name`; false when none answered.
    static bool forward(const QString& name, const QStringList& paths, int timeoutMs = 2000);

    // Asks the instance listening under `name` to quit and waits (up to timeoutMs) until it has
    // stopped listening. notRunning when none answered, stillRunning when it did not end in time.
    enum class QuitResult { ended, notRunning, stillRunning };
    static QuitResult requestQuit(const QString& name, int timeoutMs = 10'000);

    // Called on the GUI thread with the paths another start handed over.
    std::function<void(const QStringList&)> onFiles;
    // Called on the GUI thread when `quorvel quit` asks the app to end.
    std::function<void()> onQuit;
    // Called on the GUI thread when `quorvel search --window` asks for the search window.
    std::function<void()> onSearchWindow;

    // The entry that asks the running instance for its search window, sent as a path list would be.
    static const QString searchWindowRequest;

    QString serverName() const { return name; }

private:
    enum class Reach { nobody, forwarded, foreign };
    static Reach reach(const QString& name, const QStringList& paths, int timeoutMs);
    Claim listen();
    void accept();

    QString name;
    QString why;
    QLocalServer server;
};

} // namespace quorvel

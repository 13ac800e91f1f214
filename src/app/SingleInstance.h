#pragma once
// One running app per user. The first start listens on a local socket; a later start hands its FILE
// arguments (absolute paths) to it and ends. A socket file left behind by a crashed instance is
// replaced. Only processes of the same user are talked to, in either direction.

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <functional>

namespace quorvel {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // QUORVEL_INSTANCE_NAME when set; else "quorvel.sock" in $XDG_RUNTIME_DIR (private to the user);
    // else "quorvel-<uid>" in the temp folder.
    static QString defaultName();

    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);

    enum class Claim { forwarded, listening, failed };
    // Hands `paths` to the running instance, or becomes the running instance when none answers.
    Claim claim(const QStringList& paths);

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

    QString serverName() const { return name; }

private:
    bool listen();
    void accept();

    QString name;
    QLocalServer server;
};

} // namespace quorvel

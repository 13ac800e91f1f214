#include "app/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/InstanceSocket.h"

namespace quorvel {

namespace {

// Upper bound of one hand-over; a few thousand paths fit easily.
constexpr qint64 maxMessageBytes = 1 << 20;

// Hand-overs carry absolute paths only, so an entry without a leading "/" is a request.
const QString quitRequest = QStringLiteral("quit");

bool peerIsSameUser(qintptr fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    return fd >= 0 && ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Each path as the file system spells it, terminated by a NUL byte (the one byte no path holds).
QByteArray encode(const QStringList& paths) {
    QByteArray bytes;
    for (const QString& p : paths) bytes += QFile::encodeName(p) + '\0';
    return bytes;
}

QStringList decode(const QByteArray& bytes) {
    QStringList paths;
    qsizetype start = 0;
    for (qsizetype end; (end = bytes.indexOf('\0', start)) >= 0; start = end + 1)
        if (end > start) paths << QFile::decodeName(bytes.mid(start, end - start));
    return paths;
}

// Why folder cannot hold the socket, or empty. A missing folder is made for this user alone; one
// that exists must be a folder (not a link) of this user that nobody else can enter or write in,
// since whoever can write there can hold the name.
QString privateFolderProblem(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot make %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(st.st_mode)) return QStringLiteral("%1 is a symbolic link").arg(folder);
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("%1 is not a folder").arg(folder);
    if (st.st_uid != ::geteuid()) return QStringLiteral("%1 belongs to another user").arg(folder);
    if (st.st_mode & 077)
        return QStringLiteral("%1 is open to other users (mode %2)").arg(folder).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

QString lockPath(const QString& name) {
    return QDir::isAbsolutePath(name) ? name + QStringLiteral(".lock") : QDir::temp().filePath(name + QStringLiteral(".lock"));
}

} // namespace

const QString SingleInstance::searchWindowRequest = QStringLiteral("search-window");

QString SingleInstance::defaultName() {
    const QString overridden = qEnvironmentVariable("QUORVEL_INSTANCE_NAME");
    // A relative name is the server's to place (in the temp folder, where instanceSocketPath() looks).
    if (!overridden.isEmpty()) return overridden;
    return QString::fromStdString(instanceSocketPath());
}

QString SingleInstance::privateTempFolder() { return QString::fromStdString(privateInstanceFolder()); }

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name(std::move(name)) {
    server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::Claim SingleInstance::claim(const QStringList& paths) {
    why.clear();
    if (QFileInfo(name).absolutePath() == privateTempFolder()) {
        why = privateFolderProblem(privateTempFolder());
        if (!why.isEmpty()) return Claim::taken;
    }
    // Two starts at the same moment must not both find no server and both listen: the lock orders them.
    QLockFile lock(lockPath(name));
    lock.setStaleLockTime(10'000);
    const bool locked = lock.tryLock(5'000);
    Claim claimed = Claim::failed;
    switch (reach(name, paths, 2000)) {
    case Reach::forwarded:
        claimed = Claim::forwarded;
        break;
    case Reach::foreign:
        why = QStringLiteral("%1 is held by a process of another user").arg(name);
        claimed = Claim::taken;
        break;
    case Reach::nobody:
        claimed = listen();
        break;
    }
    if (locked) lock.unlock();
    return claimed;
}

bool SingleInstance::forward(const QString& name, const QStringList& paths, int timeoutMs) {
    return reach(name, paths, timeoutMs) == Reach::forwarded;
}

SingleInstance::Reach SingleInstance::reach(const QString& name, const QStringList& paths, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs)) return Reach::nobody;
    if (!peerIsSameUser(socket.socketDescriptor())) return Reach::foreign;
    socket.write(encode(paths));
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(timeoutMs)) return Reach::nobody;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return Reach::forwarded;
}

SingleInstance::QuitResult SingleInstance::requestQuit(const QString& name, int timeoutMs) {
    if (!forward(name, {quitRequest})) return QuitResult::notRunning;
    // The app stops listening only once it has finished its work; until then it still accepts.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (!probe.waitForConnected(500)) {
            // A full queue of unanswered connections times out: the app is still there.
            if (probe.error() == QLocalSocket::ServerNotFoundError || probe.error() == QLocalSocket::ConnectionRefusedError)
                return QuitResult::ended;
        }
        probe.abort();
        QThread::msleep(100);
    }
    return QuitResult::stillRunning;
}

SingleInstance::Claim SingleInstance::listen() {
    if (server.listen(name)) return Claim::listening;
    if (server.serverError() == QAbstractSocket::AddressInUseError) {
        // Nobody answered on the name, so the socket file is what a crashed instance left. One that
        // cannot be removed is another user's (or not a socket at all): the name is not ours to take.
        QLocalServer::removeServer(name);
        if (server.listen(name)) return Claim::listening;
        if (server.serverError() == QAbstractSocket::AddressInUseError) {
            why = QStringLiteral("%1 is in use and cannot be replaced").arg(name);
            return Claim::taken;
        }
    }
    why = server.errorString();
    return Claim::failed;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto received = std::make_shared<QByteArray>();
        auto done = std::make_shared<bool>(false);
        auto take = [socket, received] {
            received->append(socket->readAll());
            if (received->size() > maxMessageBytes) {
                received->clear();
                socket->abort();
            }
        };
        // The sender writes everything and disconnects; its paths count once it is gone.
        auto finish = [this, socket, received, done, take] {
            if (*done) return;
            *done = true;
            take();
            socket->deleteLater();
            QStringList paths = decode(*received);
            const bool quit = paths.removeAll(quitRequest) > 0;
            const bool search = paths.removeAll(searchWindowRequest) > 0;
            if (!paths.isEmpty() && onFiles) onFiles(paths);
            if (search && onSearchWindow) onSearchWindow();
            if (quit && onQuit) onQuit();
        };
        connect(socket, &QLocalSocket::readyRead, this, take);
        connect(socket, &QLocalSocket::disconnected, this, finish);
        if (socket->state() == QLocalSocket::UnconnectedState) finish();
    }
}

} // namespace quorvel

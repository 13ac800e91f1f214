// One instance per user: a second start of the binary hands its FILE (made absolute) to the running
// instance and ends at once; a socket file left by a crashed instance is taken over; without a
// display the app says what to do instead.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "app/SingleInstance.h"
#include "support/Fixtures.h"
#include "support/QtWait.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

QString socketIn(const TempDir& dir) { return QString::fromStdString(dir.file("instance.sock")); }

QProcess* startBinary(const QString& instance, const QStringList& args, const QString& workingDir) {
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVEL_INSTANCE_NAME"), instance);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(workingDir);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QStringLiteral(QUORVEL_BINARY), args);
    return p;
}

// The binary as a session without XDG_RUNTIME_DIR starts it: the socket goes into the temp folder.
QProcess* startWithTemp(const std::string& temp, const QStringList& args) {
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUORVEL_INSTANCE_NAME"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(temp));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QStringLiteral(QUORVEL_BINARY), args);
    return p;
}

// A process of another user (nobody) listening on the socket path, as a squatter would; only root can
// make one. Ended with the object.
class ForeignListener {
public:
    explicit ForeignListener(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof addr.sun_path - 1));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0 || fd < 0 ||
                ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
                ::_exit(1);
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
            for (;;) {
                const int peer = ::accept(fd, nullptr, nullptr);
                if (peer >= 0) ::close(peer);
            }
        }
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char byte = 0;
        listening = pid > 0 && ::poll(&p, 1, 30'000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~ForeignListener() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    bool listening = false;

private:
    pid_t pid = -1;
};

void stop(QProcess* p) {
    if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
    }
    delete p;
}

} // namespace

TEST(SingleInstance, ASecondStartHandsItsFileToTheRunningInstance) {
    TempDir dir;
    writeWav(dir.file("take 1.wav"), {sine(440, 0.5, 48000, 480)}, 48000);
    SingleInstance first(socketIn(dir));
    ASSERT_EQ(first.claim({}), SingleInstance::Claim::listening);
    QStringList received;
    first.onFiles = [&](const QStringList& paths) { received += paths; };

    // Relative to the second start's working folder.
    QProcess* second = startBinary(first.serverName(), {QStringLiteral("take 1.wav")}, QString::fromStdString(dir.path().string()));
    ASSERT_TRUE(waitUntil([&] { return second->state() == QProcess::NotRunning; }, 15'000)) << "second start keeps running";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << second->readAll().toStdString();
    stop(second);

    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{QString::fromStdString(dir.file("take 1.wav"))});
}

TEST(SingleInstance, AHandOverNeedsNoDesktopProgram) {
    // The program people run hands the files over itself: a copy of it with no desktop program
    // beside it still reaches the running instance, with the same absolute paths the app would send.
    TempDir dir;
    std::filesystem::create_directories(dir.file("sub"));
    writeWav(dir.file("take 2.wav"), {sine(440, 0.5, 48000, 480)}, 48000);
    writeWav(dir.file("sub/b.wav"), {sine(440, 0.5, 48000, 480)}, 48000);
    const std::string lone = dir.file("bin/quorvel");
    std::filesystem::create_directories(dir.file("bin"));
    std::filesystem::copy_file(QUORVEL_BINARY, lone);
    SingleInstance first(socketIn(dir));
    ASSERT_EQ(first.claim({}), SingleInstance::Claim::listening);
    QStringList received;
    first.onFiles = [&](const QStringList& paths) { received += paths; };

    const QString at = QString::fromStdString(dir.path().string());
    struct Case {
        QStringList args;
        QStringList expected; // empty: nothing handed over, and the start fails (no desktop program)
    };
    const Case cases[] = {
        {{QStringLiteral("sub/../take 2.wav")}, {at + QStringLiteral("/take 2.wav")}},
        {{QStringLiteral("./sub//b.wav"), at + QStringLiteral("/take 2.wav")},
         {at + QStringLiteral("/sub/b.wav"), at + QStringLiteral("/take 2.wav")}},
        {{QStringLiteral("take 2.wav"), QStringLiteral("missing.wav")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        received.clear();
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVEL_INSTANCE_NAME"), first.serverName());
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(at);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QString::fromStdString(lone), c.args);
        ASSERT_TRUE(waitUntil([&] { return p->state() == QProcess::NotRunning; }, 15'000));
        const std::string said = p->readAll().toStdString();
        if (c.expected.isEmpty()) {
            EXPECT_NE(p->exitCode(), 0) << said;
            spin(500);
            EXPECT_TRUE(received.isEmpty());
        } else {
            EXPECT_EQ(p->exitCode(), 0) << said;
            EXPECT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
            EXPECT_EQ(received, c.expected);
        }
        stop(p);
    }
}

TEST(SingleInstance, TheBinaryStaysTheOnlyInstance) {
    TempDir dir;
    writeWav(dir.file("a.wav"), {sine(440, 0.5, 48000, 480)}, 48000);
    const QString name = socketIn(dir);
    QProcess* first = startBinary(name, {}, QString::fromStdString(dir.path().string()));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(name) || first->state() == QProcess::NotRunning; }, 15'000));
    ASSERT_EQ(first->state(), QProcess::Running) << first->readAll().toStdString();

    QProcess* second = startBinary(name, {QString::fromStdString(dir.file("a.wav"))}, QString::fromStdString(dir.path().string()));
    EXPECT_TRUE(waitUntil([&] { return second->state() == QProcess::NotRunning; }, 15'000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running) << "the first instance keeps running";
    stop(second);
    stop(first);
}

TEST(SingleInstance, ASocketLeftByACrashedInstanceIsTakenOver) {
    TempDir dir;
    const QString name = socketIn(dir);
    // A bound socket that nobody listens on any more, as a killed instance leaves it.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name);
        ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    ASSERT_TRUE(QFile::exists(name));
    EXPECT_FALSE(SingleInstance::forward(name, {QStringLiteral("/x.wav")}));

    SingleInstance instance(name);
    ASSERT_EQ(instance.claim({}), SingleInstance::Claim::listening);
    QStringList received;
    instance.onFiles = [&](const QStringList& paths) { received += paths; };
    const QStringList sent = {QStringLiteral("/a b.wav"), QStringLiteral("/Regen über Blech.wav")};
    EXPECT_TRUE(SingleInstance::forward(name, sent));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, sent);
}

TEST(SingleInstance, WithoutADisplayTheAppPointsToTheCommandLine) {
    TempDir dir;
    const auto r = runCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QUORVEL_INSTANCE_NAME=" +
                              shellQuote(dir.file("none.sock")) + " " + shellQuote(QUORVEL_BINARY) + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("No display found"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("quorvel analyze"), std::string::npos) << r.out;

    const auto typo = runCommand("QT_QPA_PLATFORM=offscreen QUORVEL_INSTANCE_NAME=" + shellQuote(dir.file("none.sock")) +
                                 " " + shellQuote(QUORVEL_BINARY) + " analyse-this 2>&1");
    EXPECT_EQ(typo.status, 2);
    EXPECT_NE(typo.out.find("neither a file nor a command"), std::string::npos) << typo.out;
}

TEST(SingleInstance, QuitEndsTheRunningAppAndABareSecondStartSaysItIsRunning) {
    TempDir dir;
    const QString name = socketIn(dir);
    const std::string env = "QT_QPA_PLATFORM=offscreen QUORVEL_INSTANCE_NAME=" + shellQuote(name.toStdString()) + " ";
    const auto notRunning = runCommand(env + shellQuote(QUORVEL_BINARY) + " quit 2>&1");
    EXPECT_EQ(notRunning.status, 1);
    EXPECT_NE(notRunning.out.find("Quorvel is not running"), std::string::npos) << notRunning.out;

    QProcess* app = startBinary(name, {}, QString::fromStdString(dir.path().string()));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(name) || app->state() == QProcess::NotRunning; }, 15'000));
    ASSERT_EQ(app->state(), QProcess::Running) << app->readAll().toStdString();

    const auto second = runCommand(env + shellQuote(QUORVEL_BINARY) + " 2>&1");
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.out.find("Quorvel is already running"), std::string::npos) << second.out;
    EXPECT_EQ(app->state(), QProcess::Running);

    const auto quit = runCommand(env + shellQuote(QUORVEL_BINARY) + " quit 2>&1");
    EXPECT_EQ(quit.status, 0) << quit.out;
    EXPECT_TRUE(waitUntil([&] { return app->state() == QProcess::NotRunning; }, 15'000)) << "the app keeps running";
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    stop(app);
}

TEST(SingleInstance, AQuitRequestIsNotAFile) {
    TempDir dir;
    SingleInstance instance(socketIn(dir));
    ASSERT_EQ(instance.claim({}), SingleInstance::Claim::listening);
    QStringList received;
    int quits = 0;
    instance.onFiles = [&](const QStringList& paths) { received += paths; };
    instance.onQuit = [&] { ++quits; };
    int searches = 0;
    instance.onSearchWindow = [&] { ++searches; };
    EXPECT_TRUE(SingleInstance::forward(instance.serverName(), {QStringLiteral("/a.wav")}));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    // A relative entry is a request, never a file; the hand-over of paths is untouched.
    EXPECT_TRUE(SingleInstance::forward(instance.serverName(), {SingleInstance::searchWindowRequest}));
    ASSERT_TRUE(waitUntil([&] { return searches == 1; }));
    EXPECT_TRUE(SingleInstance::forward(instance.serverName(), {QStringLiteral("quit")}));
    ASSERT_TRUE(waitUntil([&] { return quits == 1; }));
    EXPECT_EQ(received, QStringList{QStringLiteral("/a.wav")});
    EXPECT_EQ(searches, 1);
}

TEST(SingleInstance, SigtermAndSigintEndTheAppAsQuitDoes) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const QString name = socketIn(dir);
        QProcess* app = startBinary(name, {}, QString::fromStdString(dir.path().string()));
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(name) || app->state() == QProcess::NotRunning; }, 15'000));
        ASSERT_EQ(app->state(), QProcess::Running) << app->readAll().toStdString();
        ::kill(pid_t(app->processId()), signal);
        EXPECT_TRUE(waitUntil([&] { return app->state() == QProcess::NotRunning; }, 30'000)) << "the signal was ignored";
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit) << "killed rather than ended";
        EXPECT_EQ(app->exitCode(), 0);
        EXPECT_FALSE(QFile::exists(name)) << "the socket stays: the app did not close down";
        stop(app);
    }
}

TEST(SingleInstance, WithoutARuntimeFolderTheSocketLivesInAPrivateFolderOfTheUser) {
    TempDir dir;
    const std::string temp = dir.file("tmp");
    std::filesystem::create_directories(temp);
    ::chmod(temp.c_str(), 01777);
    const std::string folder = temp + "/quorvel-" + std::to_string(::getuid());
    const QString socket = QString::fromStdString(folder + "/quorvel.sock");
    writeWav(dir.file("a.wav"), {sine(440, 0.5, 48000, 480)}, 48000);

    QProcess* app = startWithTemp(temp, {});
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(socket) || app->state() == QProcess::NotRunning; }, 15'000));
    ASSERT_EQ(app->state(), QProcess::Running) << app->readAll().toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A second start finds it there and hands its file over.
    QProcess* second = startWithTemp(temp, {QString::fromStdString(dir.file("a.wav"))});
    EXPECT_TRUE(waitUntil([&] { return second->state() == QProcess::NotRunning; }, 15'000));
    EXPECT_EQ(second->exitCode(), 0) << second->readAll().toStdString();
    EXPECT_EQ(app->state(), QProcess::Running);
    stop(second);
    stop(app);
}

TEST(SingleInstance, ANameHeldBySomethingElseIsNeverWorkedAround) {
    // Before the app, something took the socket's place in a temp folder everybody can write: the app
    // says so and does not start, rather than run as a second instance nobody can reach.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const std::string& temp)> plant;
        const char* says;
        bool needsRoot;
    };
    const Case cases[] = {
        {"a folder others can open", [](const std::string& f, const std::string&) {
             std::filesystem::create_directory(f);
             ::chmod(f.c_str(), 0755);
         }, "open to other users", false},
        {"a link to a private folder", [](const std::string& f, const std::string& temp) {
             std::filesystem::create_directory(temp + "/elsewhere");
             ::chmod((temp + "/elsewhere").c_str(), 0700);
             std::filesystem::create_directory_symlink(temp + "/elsewhere", f);
         }, "symbolic link", false},
        {"a file", [](const std::string& f, const std::string&) { writeBytes(f, Bytes(3, 'x')); }, "not a folder", false},
        {"another user's folder", [](const std::string& f, const std::string&) {
             std::filesystem::create_directory(f);
             ::chmod(f.c_str(), 0700);
             if (::chown(f.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         }, "belongs to another user", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        TempDir dir;
        const std::string temp = dir.file("tmp");
        std::filesystem::create_directories(temp);
        ::chmod(temp.c_str(), 01777);
        const std::string folder = temp + "/quorvel-" + std::to_string(::getuid());
        c.plant(folder, temp);
        QProcess* app = startWithTemp(temp, {});
        EXPECT_TRUE(waitUntil([&] { return app->state() == QProcess::NotRunning; }, 30'000)) << "started anyway";
        const std::string said = app->readAll().toStdString();
        EXPECT_EQ(app->exitCode(), 1) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        stop(app);
    }

    // A socket that answers for another user, where the name is given.
    if (!root) GTEST_SKIP() << "making a process of another user needs root";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0711); // the other user reaches the folder below
    const std::string open = dir.file("open");
    std::filesystem::create_directories(open);
    ::chmod(open.c_str(), 01777);
    const std::string name = open + "/quorvel.sock";
    ForeignListener squatter(name);
    ASSERT_TRUE(squatter.listening);
    QProcess* app = startBinary(QString::fromStdString(name), {}, QString::fromStdString(dir.path().string()));
    EXPECT_TRUE(waitUntil([&] { return app->state() == QProcess::NotRunning; }, 30'000)) << "started anyway";
    const std::string said = app->readAll().toStdString();
    EXPECT_EQ(app->exitCode(), 1) << said;
    EXPECT_NE(said.find("another user"), std::string::npos) << said;
    stop(app);
}

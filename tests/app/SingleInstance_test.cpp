// One instance per user: a second start of the binary hands its FILE (made absolute) to the running
// instance and ends at once; a socket file left by a crashed instance is taken over; without a
// display the app says what to do instead.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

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
    EXPECT_TRUE(SingleInstance::forward(instance.serverName(), {QStringLiteral("/a.wav")}));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    // A relative entry is a request, never a file; the hand-over of paths is untouched.
    EXPECT_TRUE(SingleInstance::forward(instance.serverName(), {QStringLiteral("quit")}));
    ASSERT_TRUE(waitUntil([&] { return quits == 1; }));
    EXPECT_EQ(received, QStringList{QStringLiteral("/a.wav")});
}

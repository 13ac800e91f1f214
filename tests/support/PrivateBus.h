#pragma once
// A session bus of the test's own: a dbus-daemon with a generated configuration (optionally with a
// folder of activatable services), and the gdbus command line that file managers' calls are made with.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <memory>
#include <string>

#include "support/Fixtures.h"
#include "support/QtWait.h"

namespace quorvel::test {

class PrivateBus {
public:
    // activatable: names for which the bus knows a service file (a program it could start).
    explicit PrivateBus(const QStringList& activatable = {}) {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) return;
        const QString services = QString::fromStdString(dir.file("services"));
        QDir().mkpath(services);
        for (const QString& name : activatable) {
            QFile f(services + u'/' + name + QStringLiteral(".service"));
            if (!f.open(QIODevice::WriteOnly)) return;
            f.write(("[D-BUS Service]\nName=" + name + "\nExec=/bin/false\n").toUtf8());
        }
        const QString config = QString::fromStdString(dir.file("bus.conf"));
        QFile c(config);
        if (!c.open(QIODevice::WriteOnly)) return;
        c.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir=%1</listen><auth>EXTERNAL</auth>"
                               "<servicedir>%2</servicedir><policy context=\"default\">"
                               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                               "<allow own=\"*\"/></policy></busconfig>\n")
                    .arg(QString::fromStdString(dir.path().string()), services)
                    .toUtf8());
        c.close();
        daemon.setProgram(QStringLiteral("dbus-daemon"));
        daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--print-address=1"), QStringLiteral("--nofork")});
        daemon.start();
        if (!daemon.waitForStarted(10'000)) return;
        if (!waitUntil([&] { return daemon.canReadLine() || daemon.state() != QProcess::Running; }, 20'000)) return;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : connections) QDBusConnection::disconnectFromBus(name);
        daemon.kill();
        daemon.waitForFinished(5000);
    }

    bool running() const { return !address.isEmpty(); }

    // A new connection to this bus.
    QDBusConnection connect() {
        const QString name = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128);
        connections << name;
        return QDBusConnection::connectToBus(address, name);
    }

    struct Result {
        int status = -1;
        QString out;
    };
    // Runs gdbus on this bus while the event loop keeps answering our own objects.
    Result gdbus(const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("gdbus"), QStringList{args.first(), QStringLiteral("--address"), address} + args.mid(1));
        if (!p.waitForStarted(10'000)) return {};
        waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30'000);
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll()).trimmed()};
    }

    // gdbus call to the previewer, exactly as the file managers address it: GNOME Files' name and
    // path unless others are given (Nemo: org.nemo.Preview at /org/nemo/Preview).
    Result callPreviewer(const QString& method, const QStringList& args = {},
                         const QString& name = QStringLiteral("org.gnome.NautilusPreviewer"),
                         const QString& path = QStringLiteral("/org/gnome/NautilusPreviewer")) {
        return gdbus(QStringList{QStringLiteral("call"), QStringLiteral("--dest"), name, QStringLiteral("--object-path"), path,
                                 QStringLiteral("--method"), method} +
                     args);
    }
    Result callNemoPreviewer(const QString& method, const QStringList& args = {}) {
        return callPreviewer(method, args, QStringLiteral("org.nemo.Preview"), QStringLiteral("/org/nemo/Preview"));
    }

    QString address;

private:
    TempDir dir;
    QProcess daemon;
    QStringList connections;
};

} // namespace quorvel::test

#include "app/LaunchAtLogin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace quorvel::LaunchAtLogin {

QString entryPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/quorvel.desktop");
}

bool isEnabled() { return QFileInfo::exists(entryPath()); }

namespace {
// One argument of an Exec line: quoted, with the characters the quoting reserves escaped, then the
// backslashes escaped once more because the whole value is a desktop-entry string; "%" doubles.
QString execArgument(const QString& arg) {
    QString quoted;
    for (QChar c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        if (c == u'%') quoted += u'%';
        quoted += c;
    }
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}
} // namespace

QString publicCommand(const QString& appProgram) {
    const QDir appDir = QFileInfo(appProgram).absoluteDir();
    for (const QString& relative : {QStringLiteral("../../bin/quorvel"), QStringLiteral("../../quorvel")}) {
        const QFileInfo candidate(appDir.filePath(relative));
        if (candidate.isFile() && candidate.isExecutable()) return QDir::cleanPath(candidate.absoluteFilePath());
    }
    return QStringLiteral("quorvel");
}

QString desktopEntry(const QString& program) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quorvel\n"
                          "Comment=Audio file facts, loudness and playback beside the file manager\n"
                          "Exec=%1\n"
                          "Icon=quorvel\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(program));
}

bool setEnabled(bool enabled, const QString& program, QString* error) {
    const QString path = entryPath();
    if (!enabled) {
        QFile file(path);
        if (!file.exists() || file.remove()) return true;
        if (error) *error = file.errorString();
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("Could not create the folder %1.").arg(folder);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(desktopEntry(program).toUtf8()) < 0 || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace quorvel::LaunchAtLogin

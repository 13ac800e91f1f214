#include "app/RevealFile.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace quorvel {

void revealInFileManager(const QString& file, const std::optional<QDBusConnection>& fileManagerBus,
                         const std::function<void(const QString& folder)>& openFolder, QObject* owner) {
    const QString path = QFileInfo(file).absoluteFilePath();
    // When no file manager answers on the bus, its folder opens in the desktop's default one (an
    // argument list: nothing in the path reaches a shell).
    auto fallback = [open = openFolder, folder = QFileInfo(path).absolutePath()] {
        if (open) open(folder);
        else QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
    };
    QDBusConnection bus = fileManagerBus ? *fileManagerBus : QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), owner ? owner : QCoreApplication::instance());
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, pending, [fallback](QDBusPendingCallWatcher* w) {
        if (w->isError()) fallback();
        w->deleteLater();
    });
}

} // namespace quorvel

#include "app/DesktopNotice.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

#include "naming/Settings.h"

namespace quorvel::DesktopNotice {

const char* const noTraySummary = "Quorvel is running without a tray icon";
QString noTrayBody() {
    return QStringLiteral("This desktop shows no tray, so Quorvel has no menu here. Files you open with Quorvel or "
                          "preview with Space in Files still show in the bubble. Change the settings with "
                          "'quorvel settings set KEY VALUE' (keys: %1); 'quorvel quit' ends Quorvel.")
        .arg(QString::fromStdString(Settings::knownKeyList()));
}

void send(QDBusConnection bus, const QString& summary, const QString& body) {
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's).
    call << QStringLiteral("Quorvel") << uint(0) << QStringLiteral("quorvel") << summary << body << QStringList{}
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("quorvel")}} << int(-1);
    // The answer (the notification's id) is of no use; a missing server is not an error worth a word.
    bus.asyncCall(call);
}

} // namespace quorvel::DesktopNotice

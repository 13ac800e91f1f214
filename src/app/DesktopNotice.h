#pragma once
// A desktop notification (org.freedesktop.Notifications on the session bus), for what the user must
// learn without a tray icon to show it: sent once and not waited for; without a notification server
// nothing is shown.

#include <QDBusConnection>
#include <QString>

namespace quorvel::DesktopNotice {

// Shown once at start when the desktop has no tray: how to reach the settings without the menu.
extern const char* const noTraySummary;
QString noTrayBody(); // names the settings keys

// Asks the notification server to show summary and body under our name and icon.
void send(QDBusConnection bus, const QString& summary, const QString& body);

} // namespace quorvel::DesktopNotice

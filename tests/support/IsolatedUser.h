#pragma once
// Keeps a widget test away from the user's own state: the per-user settings, home and config folders
// live in the test's temporary folder, and no session bus is found (a test attaches buses of its own
// explicitly).

#include <QSettings>
#include <QString>
#include <filesystem>

#include "support/Fixtures.h"
#include "support/ScopedEnv.h"
#include "ui/UserDefaults.h"

namespace quorvel::test {

inline void isolateUser(const TempDir& dir, ScopedEnv& env) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.file("defaults")));
    UserDefaults::open()->clear();
    std::filesystem::create_directories(dir.file("home"));
    env.set("HOME", dir.file("home"));
    env.set("XDG_CONFIG_HOME", dir.file("config"));
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-bus"));
}

} // namespace quorvel::test

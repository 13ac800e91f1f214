#pragma once
// Launch at login as an XDG autostart entry: ~/.config/autostart/quorvel.desktop (under
// $XDG_CONFIG_HOME when set). Enabled means the file exists.

#include <QString>

namespace quorvel::LaunchAtLogin {

QString entryPath();
bool isEnabled();

// The command people run, for the desktop program at `appProgram` (lib/quorvel/quorvel-app): the
// quorvel of the same installation (bin/quorvel) or build tree (quorvel beside lib/), as an absolute
// path; "quorvel", found on PATH, when neither is there.
QString publicCommand(const QString& appProgram);

// The entry's text for the program at `program` (an absolute path or a command on PATH).
QString desktopEntry(const QString& program);

// Writes or removes the entry; false with a message in `error` when that fails.
bool setEnabled(bool enabled, const QString& program, QString* error);

} // namespace quorvel::LaunchAtLogin

#pragma once
// "Show in File Manager": asks the desktop's file manager to show a file selected in its folder, and
// opens the folder when no file manager answers.

#include <QDBusConnection>
#include <QString>
#include <functional>
#include <optional>

class QObject;

namespace quorvel {

// Asks org.freedesktop.FileManager1 on `bus` (the session bus when absent) to show `path` selected.
// When the bus is down or nothing answers there, `openFolder` receives the file's folder (xdg-open
// opens it when not set). The reply is awaited without blocking; `owner`, when given, ends the wait
// with it (the fallback then does not run).
void revealInFileManager(const QString& path, const std::optional<QDBusConnection>& bus = std::nullopt,
                         const std::function<void(const QString& folder)>& openFolder = {}, QObject* owner = nullptr);

} // namespace quorvel

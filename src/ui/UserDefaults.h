#pragma once
// The per-user interface state (bubble position, panel and playback options), one settings store for
// the whole application.

#include <QSettings>
#include <memory>

namespace quorvel::UserDefaults {

inline std::unique_ptr<QSettings> open() {
    return std::make_unique<QSettings>(QStringLiteral("Quorvel"), QStringLiteral("Quorvel"));
}

} // namespace quorvel::UserDefaults

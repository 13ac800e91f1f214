#pragma once
// A path's last component and the folder part before it, as the dialogs name them.

#include <QString>

namespace quorvel::PathText {

inline QString fileName(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// The path without its last component ("" for a bare name, "/" for a file at the root).
inline QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace quorvel::PathText

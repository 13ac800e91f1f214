#pragma once
// A path's last component and the folder part before it, as the dialogs name them, and a path
// between Qt's text and the bytes the file system and the engine take (the locale's file-name
// encoding, as QFile uses).

#include <QFile>
#include <QString>

#include <string>

namespace quorvel::PathText {

inline QString fileName(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// The path without its last component ("" for a bare name, "/" for a file at the root).
inline QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) return {};
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

inline std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }
inline QString fromNative(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

} // namespace quorvel::PathText

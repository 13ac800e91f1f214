#pragma once
// Opening a user's file for reading without ever waiting on it. Paths arrive from file-manager
// selections, hand-overs and command lines, and a name such as "take.wav" may belong to a FIFO (an
// open for reading waits for a writer, for ever) or a device (read for ever, or changed just by being
// opened). Only regular files are opened: the kind is looked at before the open, so a device is never
// touched; the open itself is non-blocking, in case the name was swapped in between; the descriptor
// is checked again and only then made blocking for the reads that follow.
// Header-only: the FFmpeg plug-in, which links nothing of the program, opens its files through it too.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace quorvel {

// The refusal of anything that is not a regular file, shown to the user as it stands.
inline constexpr const char* notRegularFileText = "Not a regular file";

namespace detail {

inline int refuseToOpen(int fd, int error, std::string* why) {
    if (fd >= 0) ::close(fd);
    if (why)
        *why = error == EINVAL ? std::string(notRegularFileText) : std::error_code(error, std::generic_category()).message();
    errno = error;
    return -1;
}

// EISDIR for a folder, EINVAL for anything else that is not a regular file, 0 for a regular file.
inline int kindError(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

} // namespace detail

// A read-only descriptor (close-on-exec) of the regular file at path, following links; the caller
// closes it. -1 when path is not a regular file or cannot be opened: errno is EISDIR for a folder,
// EINVAL for a FIFO, device or socket, else the open's own; why (when given) receives the text to
// show: notRegularFileText, or the system's reason ("No such file or directory", …).
inline int openRegularFile(const std::string& path, std::string* why = nullptr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return detail::refuseToOpen(-1, errno, why);
    if (const int e = detail::kindError(st)) return detail::refuseToOpen(-1, e, why);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return detail::refuseToOpen(-1, errno, why);
    if (::fstat(fd, &st) != 0) return detail::refuseToOpen(fd, errno, why);
    if (const int e = detail::kindError(st)) return detail::refuseToOpen(fd, e, why);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return detail::refuseToOpen(fd, errno, why);
    return fd;
}

} // namespace quorvel

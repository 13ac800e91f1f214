#include "platform/SafeReplace.h"
#include "platform/UniqueFd.h"

#include "platform/RewriteGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace quorvel {

namespace {

std::string errnoText(int e = errno) { return std::error_code(e, std::generic_category()).message(); }

// The folder part of a path ("." when there is none).
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

using Fd = UniqueFd;

// Extended attributes hold what desktops attach to a file (tags, ratings, comments, ACLs). They
// follow the content to its new inode; one that cannot be set is left behind rather than failing the swap.
void copyExtendedAttributes(const std::string& from, int toFd) {
    std::vector<char> names(1024);
    ssize_t n;
    while ((n = ::listxattr(from.c_str(), names.data(), names.size())) < 0 && errno == ERANGE) {
        const ssize_t need = ::listxattr(from.c_str(), nullptr, 0);
        if (need <= 0) return;
        names.resize(size_t(need) + 1);
    }
    if (n <= 0) return;
    std::vector<char> value;
    for (ssize_t at = 0; at < n;) {
        const char* name = names.data() + at;
        const size_t len = std::char_traits<char>::length(name);
        at += ssize_t(len) + 1;
        const ssize_t size = ::getxattr(from.c_str(), name, nullptr, 0);
        if (size < 0) continue;
        value.resize(size_t(size));
        const ssize_t got = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (got < 0) continue;
        (void)::fsetxattr(toFd, name, value.data(), size_t(got), 0);
    }
}

} // namespace

std::string replaceTarget(const std::string& path) {
    // Follow a chain of links the way the kernel does (at most 40 hops); a loop is left to the
    // caller's open, which reports it.
    std::string p = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string link(256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
            if (n < 0) return p;
            if (size_t(n) < link.size()) {
                link.resize(size_t(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        if (link.empty()) return p;
        if (link.front() == '/') {
            p = link;
        } else {
            const size_t slash = p.find_last_of('/');
            p = slash == std::string::npos ? link : p.substr(0, slash + 1) + link;
        }
    }
    return path;
}

std::string safeReplace(const std::string& target, const std::string& replacement) {
    Fd fd(::open(replacement.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return errnoText();
    if (folderOf(replacement) != folderOf(target)) return "the replacement is not in the file's folder";
    const size_t slash = replacement.find_last_of('/');
    return safeReplaceFd(target, fd.get(), slash == std::string::npos ? replacement : replacement.substr(slash + 1));
}

std::string safeReplaceFd(const std::string& target, int fd, const std::string& givenName) {
    const std::string folder = folderOf(target);
    const size_t slash = target.find_last_of('/');
    const std::string targetName = slash == std::string::npos ? target : target.substr(slash + 1);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return errnoText();

    struct stat targetStat {};
    if (::fstatat(dir.get(), targetName.c_str(), &targetStat, AT_SYMLINK_NOFOLLOW) != 0) return errnoText();
    if (S_ISLNK(targetStat.st_mode)) return "is a symbolic link; the file it points to must be replaced";
    if (!S_ISREG(targetStat.st_mode)) return "not a regular file";

    struct stat own {};
    if (::fstat(fd, &own) != 0) return errnoText();
    if (!S_ISREG(own.st_mode)) return "the replacement is not a regular file";

    // Owner first: a change of owner clears set-user-ID bits, which the mode below restores.
    bool chowned = false;
    if (::geteuid() == 0) {
        if (own.st_uid != targetStat.st_uid || own.st_gid != targetStat.st_gid) {
            if (::fchown(fd, targetStat.st_uid, targetStat.st_gid) != 0) return errnoText();
            chowned = true;
        }
    } else if (own.st_gid != targetStat.st_gid) {
        // A member of the file's group may keep it; anyone else keeps their own group.
        chowned = ::fchown(fd, uid_t(-1), targetStat.st_gid) == 0;
    }
    copyExtendedAttributes(target, fd);
    const mode_t mode = targetStat.st_mode & 07777;
    // Skipped when already equal: some volumes (FAT, exFAT) refuse any mode change at all.
    if (chowned || (own.st_mode & 07777) != mode)
        if (::fchmod(fd, mode) != 0) return errnoText();

    if (::fsync(fd) != 0) return errnoText();

    std::string name = givenName;
    const bool linkedHere = name.empty();
    if (linkedHere) {
        name = temporaryName(rewriteTempPrefix);
        // AT_EMPTY_PATH needs a privilege that /proc/self/fd does not.
        if (::linkat(fd, "", dir.get(), name.c_str(), AT_EMPTY_PATH) != 0) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            if (::linkat(AT_FDCWD, self.c_str(), dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errnoText();
        }
    }
    auto isOurs = [&] {
        struct stat now {};
        return ::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == own.st_dev &&
               now.st_ino == own.st_ino;
    };
    if (!isOurs()) return "another program replaced the temporary file";
    if (::renameat(dir.get(), name.c_str(), dir.get(), targetName.c_str()) != 0) {
        const std::string why = errnoText();
        if (linkedHere && isOurs()) ::unlinkat(dir.get(), name.c_str(), 0);
        return why;
    }

    // The new name must reach the disk too. The swap has happened by now, so a folder that cannot be
    // flushed (some file systems refuse) does not turn it into a failure.
    (void)::fsync(dir.get());
    return {};
}

} // namespace quorvel

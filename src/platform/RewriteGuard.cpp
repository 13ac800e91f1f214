#include "platform/RewriteGuard.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorvel {

namespace {

std::string errnoText(int e = errno) { return std::error_code(e, std::generic_category()).message(); }

using Fd = UniqueFd;

bool isHex(char c, bool upper) {
    return (c >= '0' && c <= '9') || (upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f'));
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper case at s[at…].
bool isUUIDAt(const std::string& s, size_t at) {
    if (s.size() < at + 36) return false;
    for (size_t i = 0; i < 36; ++i) {
        const char c = s[at + i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!isHex(c, true)) {
            return false;
        }
    }
    return s.size() == at + 36 || s[at + 36] == '.';
}

// What a name of ours says about its writer.
enum class NameKind { notOurs, withPid, legacy };

uint32_t fnv1a(const std::string& s, uint32_t h = 2166136261u) {
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

NameKind classify(const std::string& name, pid_t& pid) {
    for (const char* prefix : {rewriteTempPrefix, exportTempPrefix, trimTempPrefix, moveTempPrefix}) {
        const size_t n = std::strlen(prefix);
        if (name.compare(0, n, prefix) != 0) continue;
        // prefix + decimal pid + "-" + 16 lower-case hex digits (+ ".ext")
        size_t at = n;
        long long value = 0;
        while (at < name.size() && at - n < 10 && name[at] >= '0' && name[at] <= '9') value = value * 10 + (name[at++] - '0');
        if (at > n && at < name.size() && name[at] == '-' && value > 0 && value <= INT32_MAX) {
            size_t hex = at + 1, k = 0;
            while (hex + k < name.size() && isHex(name[hex + k], false)) ++k;
            if (k == 16 && (hex + k == name.size() || name[hex + k] == '.')) {
                if (name.compare(hex, 8, machineTag()) != 0) return NameKind::legacy; // another machine's
                pid = pid_t(value);
                return NameKind::withPid;
            }
        }
        if ((prefix == exportTempPrefix || prefix == trimTempPrefix) && isUUIDAt(name, n)) return NameKind::legacy;
        return NameKind::notOurs;
    }
    if (name.size() > 6 && name.ends_with(".bqtmp")) return NameKind::legacy;
    // ".<name>.quorvel-" and the six letters or digits of mkostemp
    static constexpr std::string_view moveSuffix = ".quorvel-";
    const size_t suffix = name.size() >= moveSuffix.size() + 6 ? name.size() - moveSuffix.size() - 6 : 0;
    if (name.size() > moveSuffix.size() + 7 && name[0] == '.' && name.compare(suffix, moveSuffix.size(), moveSuffix) == 0 &&
        std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return NameKind::legacy;
    return NameKind::notOurs;
}

// Seconds since the epoch at which process pid started; absent when it cannot be learned.
std::optional<double> processStart(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(paren + 1));
    std::string field;
    // Fields after the command name start at field 3 (state); the start time is field 22.
    unsigned long long ticks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) ticks = std::strtoull(field.c_str(), nullptr, 10);
    if (ticks == 0) return std::nullopt;
    std::ifstream procStat("/proc/stat");
    unsigned long long boot = 0;
    for (std::string l; std::getline(procStat, l);)
        if (l.starts_with("btime ")) boot = std::strtoull(l.c_str() + 6, nullptr, 10);
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (boot == 0 || hz <= 0) return std::nullopt;
    return double(boot) + double(ticks) / double(hz);
}

// When the file came into being: its birth time where the file system keeps one, else its last change
// (never earlier than its birth, so "the process is younger than this" stays true of the birth).
double fileBirth(int dirFd, const std::string& name, const struct stat& st) {
    struct statx sx {};
    if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return double(sx.stx_btime.tv_sec) + sx.stx_btime.tv_nsec * 1e-9;
    return double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
}

bool writerIsGone(pid_t pid, double born) {
    if (pid == ::getpid()) return false;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // The id is in use: by the writer, or by a later process that got the same id. Process start
    // times are known to the clock tick, the boot time to the second: allow two seconds.
    if (auto started = processStart(pid)) return *started > born + 2.0;
    return false;
}

constexpr double legacyQuietSeconds = 600;

// Opens name in dirFd without following links or blocking; -1 when it is not a regular file.
int openRegular(int dirFd, const std::string& name, struct stat& st) {
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool staleOpen(int dirFd, const std::string& name, int fd, const struct stat& st) {
    pid_t pid = 0;
    const NameKind kind = classify(name, pid);
    if (kind == NameKind::notOurs) return false;
    // A live writer of ours holds a lock on its temporary file where it can.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    if (kind == NameKind::withPid) return writerIsGone(pid, fileBirth(dirFd, name, st));
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double changed = double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
    return double(now.tv_sec) - changed > legacyQuietSeconds;
}

} // namespace

std::string regularFileProblem(const std::string& path) {
    std::string why;
    Fd fd(openRegularFile(path, &why));
    if (fd.get() >= 0) return {};
    return errno == EISDIR ? notRegularFileText : why;
}

std::optional<RewriteLock> RewriteLock::acquire(const std::string& path, std::string* why) {
    auto fail = [why](std::string text) -> std::optional<RewriteLock> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    // Another rewrite may swap a new file in between our open and our lock: then the lock is on the
    // file it replaced, and we start again on the new one.
    for (int attempt = 0; attempt < 20; ++attempt) {
        Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) return fail(errnoText());
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return fail(errnoText());
        if (!S_ISREG(st.st_mode)) return fail(notRegularFileText);
        // Permission bits do not stop root, and a rename needs none on the file: a file its owner
        // made read-only for everybody is read-only for us too.
        if ((st.st_mode & 0222) == 0) return fail(readOnlyText);
        // Asked without opening it for writing, which watchers of the file would take for a change.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY) return fail(readOnlyText);
            return fail(errnoText());
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return fail(lockedText);
            return fail(errnoText());
        }
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            return RewriteLock(fd.release());
    }
    return fail(lockedText);
}

RewriteLock::RewriteLock(RewriteLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

RewriteLock& RewriteLock::operator=(RewriteLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

RewriteLock::~RewriteLock() {
    if (fd_ >= 0) ::close(fd_); // closing the last descriptor releases the lock
}

std::string machineTag() {
    static const std::string tag = [] {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        std::string id;
        std::ifstream("/etc/machine-id") >> id;
        char text[9];
        std::snprintf(text, sizeof text, "%08x", fnv1a(id, fnv1a(host)));
        return std::string(text);
    }();
    return tag;
}

std::string temporaryName(const char* prefix) {
    uint8_t b[4];
    if (::getrandom(b, sizeof b, 0) != ssize_t(sizeof b)) {
        std::random_device rd;
        for (auto& x : b) x = uint8_t(rd());
    }
    static const char hex[] = "0123456789abcdef";
    std::string s = std::string(prefix) + std::to_string(::getpid()) + "-" + machineTag();
    for (uint8_t x : b) {
        s += hex[x >> 4];
        s += hex[x & 15];
    }
    return s;
}

bool isStaleTemporary(const std::string& folder, const std::string& name) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return false;
    struct stat st {};
    Fd fd(openRegular(dir.get(), name, st));
    return fd.get() >= 0 && staleOpen(dir.get(), name, fd.get(), st);
}

int removeStaleTemporaries(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return 0;
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (!listing) return 0;
    std::vector<std::string> candidates;
    while (const dirent* e = ::readdir(listing)) {
        pid_t pid = 0;
        if (classify(e->d_name, pid) != NameKind::notOurs) candidates.emplace_back(e->d_name);
    }
    ::closedir(listing);

    int removed = 0;
    for (const std::string& name : candidates) {
        struct stat st {};
        Fd fd(openRegular(dir.get(), name, st));
        if (fd.get() < 0 || !staleOpen(dir.get(), name, fd.get(), st)) continue;
        // Remove what was judged, not whatever bears the name now. The lock taken while judging is
        // held until then, so no writer of ours can be using it.
        struct stat now {};
        if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino && ::unlinkat(dir.get(), name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace quorvel

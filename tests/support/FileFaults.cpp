/*
 * Makes file operations fail on purpose for tests. It toggles a file's immutable flag through the
 * file-system attribute ioctls, runs a function in a forked child under an optional file-size
 * limit, and compares the devices of two paths. It also builds a FIFO whose watcher thread, once
 * its patience runs out, keeps opening the FIFO for writing so that readers blocked in open() are
 * let go. The watcher and the destructor share a mutex and condition variable, and the stopping_
 * flag ends the watcher.
 */
#include "support/FileFaults.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace quorvel::test {

namespace {

bool setImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // Reads the flags and writes them back with only the immutable bit changed, so the file's
    // other attributes stay as they were.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

ImmutableFile::ImmutableFile(std::string path) : path_(std::move(path)) { ok_ = setImmutable(path_, true); }

ImmutableFile::~ImmutableFile() {
    if (ok_) setImmutable(path_, false);
}

std::optional<int> runInChild(const std::function<int()>& fn, std::optional<uint64_t> fileSizeLimit) {
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        if (fileSizeLimit) {
            // By default SIGXFSZ kills the process, which would make the result empty; ignored,
            // the oversized write returns EFBIG to fn.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim {rlim_t(*fileSizeLimit), rlim_t(*fileSizeLimit)};
            // The exit status 255 looks the same as fn returning 255.
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(255);
        }
        ::_exit(fn());
    }
    int status = 0;
    // Retries when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

bool sameFileSystem(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

FifoTrap::FifoTrap(std::string path, std::chrono::milliseconds patience) : path_(std::move(path)) {
    ok_ = ::mkfifo(path_.c_str(), 0644) == 0;
    if (!ok_) return;
    watch_ = std::thread([this, patience] {
        std::unique_lock lock(mutex_);
        // Returns at once if the destructor asks it to stop before the patience has passed.
        if (wake_.wait_for(lock, patience, [this] { return stopping_; })) return;
        // Past its patience: keep letting readers go until the trap is dismantled.
        while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; })) release();
    });
}

FifoTrap::~FifoTrap() {
    // Joinable only when mkfifo succeeded and the watcher was started.
    if (watch_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        watch_.join();
    }
    // A last release lets go of any reader still blocked in open().
    if (ok_) release();
}

void FifoTrap::release() {
    // A non-blocking open for writing succeeds only while someone has the FIFO open for reading (a
    // reader waiting in open() counts); opening and closing it gives that reader an empty stream.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // Set only when the open succeeded, that is, when a reader was present.
    sprung_ = true;
    ::close(fd);
}

} // namespace quorvel::test

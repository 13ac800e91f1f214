#pragma once
// A new file opened for writing that remembers the first thing that went wrong, so that an encoder
// library that ignores a failed write or seek (or loses the error at close) cannot make a short file
// look complete. Both writer back ends do their I/O through it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace quorvel::detail {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Creates path; fails when something already exists there (never truncates another file).
    bool create(const std::string& path, std::string* error) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            if (error) *error = std::strerror(errno);
            return false;
        }
        return true;
    }

    bool failed() const { return errno_ != 0; }
    std::string message() const { return std::strerror(errno_ ? errno_ : EIO); }

    // Writes all n bytes at the current offset; false (and the error kept) otherwise.
    bool write(const void* data, size_t n) {
        if (fd_ < 0) return fail(EBADF);
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            if (w == 0) return fail(EIO);
            p += w;
            n -= size_t(w);
        }
        return true;
    }

    int64_t read(void* data, size_t n) {
        for (;;) {
            ssize_t r = ::read(fd_, data, n);
            if (r >= 0) return r;
            if (errno != EINTR) { fail(errno); return -1; }
        }
    }

    int64_t seek(int64_t offset, int whence) {
        off_t r = ::lseek(fd_, off_t(offset), whence);
        if (r < 0) fail(errno);
        return r;
    }
    int64_t tell() const { return ::lseek(fd_, 0, SEEK_CUR); }
    int64_t length() const {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
    }

    // Closes the descriptor; false when it or any earlier operation failed.
    bool close() {
        if (fd_ >= 0) {
            int fd = std::exchange(fd_, -1);
            if (::close(fd) != 0 && errno != EINTR) fail(errno);
        }
        return !failed();
    }

private:
    bool fail(int e) {
        if (errno_ == 0) errno_ = e ? e : EIO;
        return false;
    }

    int fd_ = -1;
    int errno_ = 0;
};

} // namespace quorvel::detail

#pragma once
// A POSIX file descriptor that closes itself.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/RegularFile.h"

namespace quorvel {

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    // A user's file for reading: a regular file only, never waited on (see openRegularFile).
    static FileHandle openRead(const std::string& path) { return FileHandle(openRegularFile(path)); }
    FileHandle(FileHandle&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& o) noexcept {
        if (this != &o) { close(); fd_ = std::exchange(o.fd_, -1); }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

    // Reads up to n bytes at offset, retrying short reads; returns the count read or -1 on error.
    long long preadFully(void* buf, size_t n, unsigned long long offset) const {
        size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done, off_t(offset + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (r == 0) break;
            done += size_t(r);
        }
        return (long long)done;
    }

private:
    int fd_ = -1;
};

} // namespace quorvel

#pragma once
// Buffered, read-only access to a regular file for the decoders of the audio file layer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/RegularFile.h"

namespace quorvel::detail {

// A read-only file behind the decoders' own I/O hooks (libsndfile's virtual I/O, libmpg123's reader).
// The libraries read through the file descriptor unbuffered, and the MPEG decoder walks frame headers with two small reads per frame to reach a
// position (about 300,000 system calls to seek to the end of an hour); serving small reads from a
// window of up to 1 MiB turns that walk into memory copies. The window starts at 64 KiB after a jump
// and doubles while reading goes on in order, so a seek that reads a few KB does not pay for 1 MiB.
// Reads of 64 KiB or more (the raw PCM path asks for 256 KB at a time) go straight into the
// caller's memory, as before.
class BufferedFile {
public:
    static constexpr int64_t kWindow = 1 << 20;
    static constexpr int64_t kDirect = 64 * 1024;
    static constexpr int64_t kFirstWindow = 64 * 1024;

    // Regular files only (openRegularFile): nothing here waits on a FIFO or reads a device. why, when
    // given, receives the reason of a failure.
    static std::unique_ptr<BufferedFile> open(const std::string& path, std::string* why = nullptr) {
        const int fd = openRegularFile(path, why);
        if (fd < 0) return nullptr;
        struct stat st{};
        if (::fstat(fd, &st) != 0) {
            if (why) *why = std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<BufferedFile>(new BufferedFile(fd, int64_t(st.st_size)));
    }

    ~BufferedFile() { ::close(fd_); }
    // libsndfile takes a failed read for the end of the data, so the reader asks here.
    int readError() const { return readError_; }
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // The length as found at open: the file is only read, and libsndfile asks for it once per chunk
    // while it walks the header (a system call each time would cost seconds on a file of many chunks).
    int64_t length() const { return length_; }

    int64_t seek(int64_t offset, int whence) {
        int64_t base = 0;
        switch (whence) {
        case SEEK_SET: break;
        case SEEK_CUR: base = position_; break;
        case SEEK_END: base = length_; break;
        default: return -1;
        }
        // Offsets come from the file's own headers: one that overflows or lands before the start is
        // refused rather than wrapped.
        int64_t target;
        if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
        position_ = target;
        return position_;
    }

    int64_t read(unsigned char* dst, int64_t count) {
        // Nothing lies past the end, and positions near the top of the range must not be added to.
        if (count <= 0 || position_ >= length_) return 0;
        count = std::min(count, length_ - position_);
        int64_t done = 0;
        while (done < count) {
            const int64_t want = count - done;
            if (position_ >= windowStart_ && position_ < windowStart_ + windowLength_) {
                const int64_t n = std::min(want, windowStart_ + windowLength_ - position_);
                std::memcpy(dst + done, window_.data() + (position_ - windowStart_), size_t(n));
                done += n;
                position_ += n;
                continue;
            }
            if (want >= kDirect) {
                const ssize_t n = preadFully(dst + done, want, position_);
                if (n <= 0) break;
                done += n;
                position_ += n;
                if (n < want) break;
                continue;
            }
            const bool inOrder = windowLength_ > 0 && position_ == windowStart_ + windowLength_;
            const int64_t size = inOrder ? std::min(2 * windowLength_, kWindow) : kFirstWindow;
            if (window_.size() < size_t(size)) window_.resize(size_t(size));
            const ssize_t n = preadFully(window_.data(), size, position_);
            windowStart_ = position_;
            windowLength_ = std::max<ssize_t>(n, 0);
            if (n <= 0) break;
        }
        return done;
    }

    int64_t position() const { return position_; }

private:
    BufferedFile(int fd, int64_t length) : fd_(fd), length_(length) {}

    // pread until count bytes, the end of the file or an error; the bytes read, or -1 on an error
    // before any byte.
    ssize_t preadFully(unsigned char* dst, int64_t count, int64_t at) {
        int64_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd_, dst + done, size_t(count - done), off_t(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                readError_ = errno;
                return done > 0 ? ssize_t(done) : -1;
            }
            if (n == 0) break;
            done += n;
        }
        return ssize_t(done);
    }

    int fd_;
    int64_t length_;
    int readError_ = 0;
    int64_t position_ = 0;
    std::vector<unsigned char> window_;
    int64_t windowStart_ = 0;
    int64_t windowLength_ = 0;
};

} // namespace quorvel::detail

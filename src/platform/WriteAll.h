#pragma once
// Writing a whole buffer to a file descriptor: write(2) may take less than asked, or be interrupted.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace quorvel {

// False on an error other than an interruption (errno says which); true once every byte is written.
inline bool writeAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

inline bool writeAll(int fd, std::string_view bytes) { return writeAll(fd, bytes.data(), bytes.size()); }

} // namespace quorvel

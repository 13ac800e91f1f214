#pragma once
// Ways to make file operations fail on purpose, for tests of what a failure leaves behind. They work
// for root too (tests run as root in CI, where permission bits stop nothing).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel::test {

// Sets the immutable attribute of a file for the life of the object: nobody, root included, can then
// rename another file over it. ok() is false where the file system or the privileges do not allow it.
class ImmutableFile {
public:
    explicit ImmutableFile(std::string path);
    ~ImmutableFile();
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool ok() const { return ok_; }

private:
    std::string path_;
    bool ok_ = false;
};

// Runs fn in a forked child and returns its result (0–255), or nothing when the child did not exit
// normally. With fileSizeLimit, writes beyond that many bytes fail in the child with EFBIG
// (RLIMIT_FSIZE, with SIGXFSZ ignored).
std::optional<int> runInChild(const std::function<int()>& fn, std::optional<uint64_t> fileSizeLimit = std::nullopt);

// True when both paths lie on one file system.
bool sameFileSystem(const std::string& a, const std::string& b);

} // namespace quorvel::test

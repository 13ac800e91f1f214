#pragma once
// Ways to make file operations fail on purpose, for tests of what a failure leaves behind. They work
// for root too (tests run as root in CI, where permission bits stop nothing).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

// A FIFO at path, named as a sound file may be ("take.wav"). Whoever opens it for reading waits for a
// writer: once `patience` has passed, the trap plays that writer for every reader still waiting (and
// remembers it did), so code that wrongly waits makes its test fail instead of hanging for ever. It
// lets go of any waiting reader when it goes away, too.
class FifoTrap {
public:
    explicit FifoTrap(std::string path, std::chrono::milliseconds patience = std::chrono::seconds(30));
    ~FifoTrap();
    FifoTrap(const FifoTrap&) = delete;
    FifoTrap& operator=(const FifoTrap&) = delete;
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }
    // Whether some reader was found waiting on the FIFO.
    bool sprung() const { return sprung_; }

private:
    void release();

    std::string path_;
    bool ok_ = false;
    std::atomic<bool> sprung_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread watch_;
};

// True when both paths lie on one file system.
bool sameFileSystem(const std::string& a, const std::string& b);

} // namespace quorvel::test

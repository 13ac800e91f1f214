// Nothing that reads a user's file waits on it: a FIFO named like audio (opened for reading it would
// wait for a writer for ever) is refused at once by every reader, and so is anything else that is not
// a regular file; a regular file opens for ordinary blocking reads.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>

#include "analysis/NativeAnalyzer.h"
#include "export/MP3Trimmer.h"
#include "platform/AudioFile.h"
#include "platform/RegularFile.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "wavmeta/RIFF.h"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::test;

TEST(RegularFile, OnlyARegularFileOpensAndItOpensForBlockingReads) {
    TempDir dir;
    writeWav(dir.file("a.wav"), {sine(440, 0.5, 8000, 800)}, 8000);
    fs::create_symlink("a.wav", dir.file("link.wav"));
    fs::create_directory(dir.file("folder.wav"));
    FifoTrap fifo(dir.file("pipe.wav"));
    ASSERT_TRUE(fifo.ok());
    struct Case {
        std::string path;
        int error; // 0: opens
        std::string why;
    };
    for (const Case& c : {Case{dir.file("a.wav"), 0, ""}, Case{dir.file("link.wav"), 0, ""},
                          Case{dir.file("folder.wav"), EISDIR, "Is a directory"},
                          Case{fifo.path(), EINVAL, notRegularFileText},
                          // A device is refused from its kind alone, before any open could touch it.
                          Case{"/dev/zero", EINVAL, notRegularFileText},
                          Case{dir.file("missing.wav"), ENOENT, "No such file or directory"}}) {
        SCOPED_TRACE(c.path);
        std::string why;
        errno = 0;
        const int fd = openRegularFile(c.path, &why);
        if (c.error == 0) {
            ASSERT_GE(fd, 0) << why;
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            ::close(fd);
            continue;
        }
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(why, c.why);
    }
    EXPECT_FALSE(fifo.sprung());
}

TEST(RegularFile, EveryReaderRefusesAFifoNamedLikeAudioAtOnce) {
    TempDir dir;
    FifoTrap fifo(dir.file("x.wav"));
    ASSERT_TRUE(fifo.ok());
    FifoTrap mp3(dir.file("x.mp3"));
    ASSERT_TRUE(mp3.ok());
    const std::string path = fifo.path();
    const std::pair<const char*, std::function<bool()>> readers[] = {
        {"audio file layer",
         [&] {
             std::string why;
             return !AudioFileReader::open(path, &why) && why == notRegularFileText;
         }},
        {"chunk scan", [&] { return !RIFF::scan(path); }},
        {"chunk read", [&] { return !RIFF::read(path, "bext", 1 << 20); }},
        {"metadata", [&] { return !NativeAnalyzer::metadata(path); }},
        {"MP3 frame trim", [&] { return !MP3Trimmer::trim(mp3.path(), dir.file("cut.mp3"), 0, 1); }},
    };
    for (const auto& [name, refused] : readers) {
        SCOPED_TRACE(name);
        // Run aside, so that a reader that waits is let go by the trap and fails the test rather than hanging it.
        auto outcome = std::async(std::launch::async, refused);
        EXPECT_TRUE(outcome.get());
    }
    EXPECT_FALSE(fifo.sprung()) << "a reader waited on the FIFO";
    EXPECT_FALSE(mp3.sprung()) << "the MP3 trimmer waited on the FIFO";
}

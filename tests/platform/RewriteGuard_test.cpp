// The checks every reading and rewriting command makes first, the lock that makes rewrites of one
// file exclusive, and the judgement of which temporary files are stale.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/RewriteGuard.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace quorvel;
using quorvel::test::TempDir;

namespace {

// regularFileProblem gives an empty string for a regular file, including one reached through a
// symlink, and a short reason for anything else. The FIFO case only finishes if the check does not
// wait on it, since nothing ever opens the FIFO for writing. A missing path reports the system's
// own text.
TEST(RegularFileProblem, SaysWhyWithoutEverBlocking) {
    TempDir dir;
    test::writeBytes(dir.file("a.wav"), {1, 2, 3});
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0); // opening it for reading would block
    fs::create_directory(dir.file("folder"));
    fs::create_symlink("a.wav", dir.file("link.wav"));
    EXPECT_EQ(regularFileProblem(dir.file("a.wav")), "");
    EXPECT_EQ(regularFileProblem(dir.file("link.wav")), "");
    EXPECT_EQ(regularFileProblem(dir.file("pipe")), "Not a regular file");
    EXPECT_EQ(regularFileProblem(dir.file("folder")), "Not a regular file");
    EXPECT_EQ(regularFileProblem(dir.file("missing.wav")), "No such file or directory");
}

// The lock is exclusive per path. A second acquire while the first is held fails and sets why.
// Leaving the inner block destroys the first holder, which releases the lock, so the acquire after
// it succeeds.
TEST(RewriteLock, OneHolderAtATimeAndNeverOnAReadOnlyFile) {
    TempDir dir;
    const std::string path = dir.file("a.wav");
    test::writeBytes(path, {1, 2, 3});
    std::string why;
    {
        auto first = RewriteLock::acquire(path, &why);
        ASSERT_TRUE(first) << why;
        EXPECT_FALSE(RewriteLock::acquire(path, &why));
        EXPECT_EQ(why, "another program is rewriting this file");
    }
    EXPECT_TRUE(RewriteLock::acquire(path, &why)) << "released with its holder";

    // With mode 0444 the lock is refused as read-only. A FIFO is refused by its kind, with the
    // same text regularFileProblem uses.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(RewriteLock::acquire(path, &why));
    EXPECT_EQ(why, "The file is read-only");
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
    EXPECT_FALSE(RewriteLock::acquire(dir.file("pipe"), &why));
    EXPECT_EQ(why, "Not a regular file");
}

// Names are ".bqtmp-", this process's pid, "-", and a suffix. The bound is 7 for the prefix, up to
// 10 pid digits, 1 dash and up to 16 more, so 34 characters at most. A file named with a live pid,
// here our own, is not stale, so the sweep returns 0 and leaves it.
TEST(Temporaries, NamesAreShortAndALiveWritersAreNeverStale) {
    TempDir dir;
    const std::string name = temporaryName(rewriteTempPrefix);
    EXPECT_TRUE(name.starts_with(".bqtmp-" + std::to_string(::getpid()) + "-")) << name;
    EXPECT_LE(name.size(), 7u + 10u + 1u + 16u);
    test::writeBytes(dir.file(name), {1});
    EXPECT_FALSE(isStaleTemporary(dir.path().string(), name));
    EXPECT_EQ(removeStaleTemporaries(dir.path().string()), 0);
    EXPECT_TRUE(fs::exists(dir.file(name)));
}

} // namespace

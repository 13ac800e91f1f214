/*
 * Tests safeReplace, which puts a replacement file's content in place of a target and removes the
 * replacement, and replaceTarget, which finds the path a replace should write to. On success the
 * target keeps its mode, including the set-group-ID bit, its owner when run as root, and its
 * extended attributes where the file system supports them. Each failure checked here returns a
 * non-empty reason and leaves the target's bytes as they were: a missing replacement, a folder or
 * link as target, an immutable target, or a replacement on another file system. replaceTarget
 * follows chains of relative or absolute links to the final path, even a missing one, and returns
 * a looping link as given.
 */
#include "platform/SafeReplace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "support/FileFaults.h"
#include "support/Fixtures.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::readBytes;
using test::writeBytes;

// The old and new contents differ in length, 3 and 4 bytes, so reading the target back shows which
// one is in place.
const Bytes oldContent{'o', 'l', 'd'};
const Bytes newContent{'n', 'e', 'w', '!'};

TEST(SafeReplace, SwapsContentAndKeepsModeOwnerAndExtendedAttributes) {
    test::TempDir dir;
    const std::string target = dir.file("Take 1.wav"), replacement = target + ".bqtmp";
    writeBytes(target, oldContent);
    writeBytes(replacement, newContent);
    ASSERT_EQ(::chmod(target.c_str(), 02640), 0);
    ASSERT_EQ(::chmod(replacement.c_str(), 0600), 0);
    // Only root can chown to arbitrary ids, so the owner and group checks run only then.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
        ASSERT_EQ(::chmod(target.c_str(), 02640), 0); // a change of owner clears the set-group-ID bit
    }
    // Setting a user attribute can fail where the file system lacks them. The check at the end
    // runs only if it succeeded. The length 9 is the length of the value.
    const bool haveXattr = ::setxattr(target.c_str(), "user.xdg.tags", "rain,roof", 9, 0) == 0;

    EXPECT_EQ(safeReplace(target, replacement), "");

    EXPECT_EQ(readBytes(target), newContent);
    EXPECT_FALSE(fs::exists(replacement));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask 07777 keeps the permission and special bits. 02640 therefore shows the target's
    // set-group-ID mode survived, rather than the replacement's 0600.
    EXPECT_EQ(st.st_mode & 07777, 02640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    if (haveXattr) {
        // getxattr does not add a terminating NUL. The zero-filled buffer of 32 bytes, more than
        // the 9 read, lets EXPECT_STREQ compare it.
        char value[32] = {};
        EXPECT_EQ(::getxattr(target.c_str(), "user.xdg.tags", value, sizeof value), 9);
        EXPECT_STREQ(value, "rain,roof");
    }
}

TEST(SafeReplace, FailureLeavesTargetUntouched) {
    test::TempDir dir;
    const std::string target = dir.file("a.wav");
    writeBytes(target, oldContent);

    // Missing replacement.
    EXPECT_NE(safeReplace(target, dir.file("missing")), "");
    EXPECT_EQ(readBytes(target), oldContent);

    // A target that is a folder, or a link, is refused.
    const std::string folder = dir.file("folder");
    fs::create_directory(folder);
    writeBytes(dir.file("r1"), newContent);
    EXPECT_NE(safeReplace(folder, dir.file("r1")), "");
    EXPECT_TRUE(fs::is_directory(folder));
    fs::create_symlink(target, dir.file("link"));
    // A symlink passed as the target is refused outright. The link stays a link, and the file it
    // points to is not written through it.
    EXPECT_NE(safeReplace(dir.file("link"), dir.file("r1")), "");
    EXPECT_TRUE(fs::is_symlink(dir.file("link")));
    EXPECT_EQ(readBytes(target), oldContent);
}

TEST(SafeReplace, FailedRenameLeavesTargetUntouched) {
    test::TempDir dir;
    const std::string target = dir.file("a.wav"), replacement = dir.file("a.wav.bqtmp");
    writeBytes(target, oldContent);
    writeBytes(replacement, newContent);
    test::ImmutableFile pinned(target);
    // If the target cannot be made immutable here, the test is skipped rather than failed. With it
    // pinned, the rename fails.
    if (!pinned.ok()) GTEST_SKIP() << "cannot make a file immutable here";
    EXPECT_NE(safeReplace(target, replacement), "");
    EXPECT_EQ(readBytes(target), oldContent);
    EXPECT_TRUE(fs::exists(replacement)); // the caller removes it
}

TEST(SafeReplace, RenameAcrossFileSystemsFails) {
    test::TempDir dir;
    const std::string target = dir.file("a.wav");
    writeBytes(target, oldContent);
    // rename fails with EXDEV between file systems. /dev/shm serves as the second one only when it
    // exists and lies on a different file system from the temporary folder.
    if (!fs::is_directory("/dev/shm") || test::sameFileSystem("/dev/shm", dir.path()))
        GTEST_SKIP() << "no second file system at hand";
    const std::string elsewhere = "/dev/shm/quorvel-safereplace-" + std::to_string(::getpid());
    writeBytes(elsewhere, newContent);
    const std::string why = safeReplace(target, elsewhere);
    ::unlink(elsewhere.c_str());
    EXPECT_NE(why, "");
    EXPECT_EQ(readBytes(target), oldContent);
}

TEST(ReplaceTarget, FollowsLinksToTheFinalFile) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "library" / "AMB");
    const std::string real = (dir.path() / "library" / "AMB" / "forest.wav").string();
    writeBytes(real, oldContent);
    // relative link -> absolute link -> file
    fs::create_symlink(real, dir.path() / "library" / "abs.wav");
    fs::create_symlink("library/abs.wav", dir.path() / "rel.wav");

    // rel.wav points to library/abs.wav, which points to the absolute path of forest.wav. Both
    // hops are followed.
    EXPECT_EQ(replaceTarget(dir.file("rel.wav")), real);
    EXPECT_EQ(replaceTarget(real), real);
    EXPECT_EQ(replaceTarget(dir.file("missing.wav")), dir.file("missing.wav"));
    fs::create_symlink("gone.wav", dir.path() / "dangling.wav");
    // A dangling link resolves to its target, taken relative to the link's folder, not to the link
    // itself.
    EXPECT_EQ(replaceTarget(dir.file("dangling.wav")), dir.file("gone.wav"));
    fs::create_symlink("loop2", dir.path() / "loop1");
    fs::create_symlink("loop1", dir.path() / "loop2");
    // Two links pointing at each other never reach a file, so the path is returned unchanged.
    EXPECT_EQ(replaceTarget(dir.file("loop1")), dir.file("loop1"));
}

} // namespace
} // namespace quorvel

#pragma once
// What every command that reads or rewrites a user's file checks first, and what makes two rewrites
// of one file exclusive:
//  - only regular files are read or written (a FIFO opened for reading would block for ever, a
//    device would be read for ever), and the check itself never blocks;
//  - a file that cannot be opened for writing, or that its owner marked read-only, is never replaced
//    (a rename needs no write permission on the file, so without this check it would be);
//  - a rewrite holds an exclusive advisory lock (flock) on the file from its first read to its
//    rename, so two rewrites cannot lose each other's update or swap in each other's half-written copy;
//  - temporary files of our own naming left by a killed process are removed before the next rewrite
//    in their folder, once they are provably nobody's.

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/RegularFile.h"

namespace quorvel {

// The texts of the refusals, shown to the user as they stand.
inline constexpr const char* readOnlyText = "The file is read-only";
inline constexpr const char* lockedText = "another program is rewriting this file";

// Empty when path names a regular file (following links) that opens for reading; otherwise
// notRegularFileText, or the system's reason (for example "No such file or directory"). The file is
// opened with O_NONBLOCK, so a FIFO is refused at once.
std::string regularFileProblem(const std::string& path);

// An exclusive advisory lock on one file, held for the life of the object.
class RewriteLock {
public:
    // Opens path (already resolved through its links by the caller), refuses what is not a regular
    // file or is read-only, and takes the lock without waiting. Absent with the reason in `why`:
    // notRegularFileText, readOnlyText, lockedText or the system's reason.
    static std::optional<RewriteLock> acquire(const std::string& path, std::string* why);

    RewriteLock(RewriteLock&& o) noexcept;
    RewriteLock& operator=(RewriteLock&& o) noexcept;
    RewriteLock(const RewriteLock&) = delete;
    RewriteLock& operator=(const RewriteLock&) = delete;
    ~RewriteLock();

    // The locked file's descriptor (opened read-only).
    int fd() const { return fd_; }

private:
    explicit RewriteLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Prefixes of our temporary names. New names carry the writer's process id and a tag of its machine
// right after the prefix (".bqtmp-<pid>-<machine><random>", likewise ".bqpart-", ".bqtrim-" and
// ".bqmove-"); that is what proves them stale later. A process id says nothing about a file written
// from another machine into a shared folder: such a file is judged like one of an earlier version.
// Earlier versions copied a file moved across file systems to ".<name>.quorvel-XXXXXX".
inline constexpr const char* rewriteTempPrefix = ".bqtmp-";
inline constexpr const char* exportTempPrefix = ".bqpart-";
inline constexpr const char* trimTempPrefix = ".bqtrim-";
inline constexpr const char* moveTempPrefix = ".bqmove-";

// Eight lower-case hexadecimal digits naming this machine (its host name and machine id, hashed).
std::string machineTag();

// prefix + this process's id + "-" + machineTag() + eight random hexadecimal digits (short: the name must fit next to a
// file whose own name is near the 255-byte limit).
std::string temporaryName(const char* prefix);

// Removes from folder the temporary files of our naming that are provably stale: regular files not
// locked by anyone, written on this machine by a process that is gone (or younger than the file, so
// a reused id). Names without a process id come from earlier versions, which neither locked nor named
// them so, and names from other machines cannot be judged by their id; those are removed when no one
// holds a lock on them and they have not changed for ten minutes (a live writer changes its file all
// the time). Returns how many were removed. Never fails.
int removeStaleTemporaries(const std::string& folder);

// Whether a temporary file of this name in a folder is stale right now (the test of
// removeStaleTemporaries, without removing).
bool isStaleTemporary(const std::string& folder, const std::string& name);

} // namespace quorvel

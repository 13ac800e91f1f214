#pragma once
// Replacing an existing file in one step: the new content is written completely to a sibling in the
// same folder, flushed, and renamed over the old file, so that readers and a crash at any moment see
// either the old file or the new one, never a mix.

#include <string>

namespace quorvel {

// The path a rewrite must actually replace: `path` itself, or — when it is a symbolic link — the file the link
// finally points to (so the temporary sibling is made next to the real file, on its volume, and the link stays a link).
std::string replaceTarget(const std::string& path);

// Moves the complete file `replacement` (a sibling of `target` in the same folder) into target's place in one step:
// fsync the replacement, give it target's permission bits (and owner/group when running as root), rename() over
// target, fsync the folder. Returns an empty string on success, else a message (strerror-style) and target is untouched;
// the caller removes `replacement` on failure.
std::string safeReplace(const std::string& target, const std::string& replacement);

// The same for a file the caller has open as `fd` and wrote itself, without ever opening it again by
// name. `name` is its name in target's folder (the last path component only), or empty when it has
// none yet (made with O_TMPFILE): it is then linked under a fresh hidden temporary name first. Before
// the rename the name is checked to denote fd's file still, so what takes target's place is exactly
// what was written. On failure target is untouched and a name made here is removed again.
std::string safeReplaceFd(const std::string& target, int fd, const std::string& name);

} // namespace quorvel

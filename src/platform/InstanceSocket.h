#pragma once
// Where the running app listens for the files and requests of later starts. Both programs need it:
// the desktop program listens there (or hands over to it), and the command-line program hands a
// `quorvel FILE` to it without starting the desktop program at all.

#include <string>

namespace quorvel {

// QUORVEL_INSTANCE_NAME when set (a relative name lies in the temp folder); else "quorvel.sock" in
// $XDG_RUNTIME_DIR (private to the user); else "quorvel.sock" in privateInstanceFolder().
std::string instanceSocketPath();

// "quorvel-<uid>" in the temp folder ($TMPDIR, else /tmp), the socket's folder when the session has
// no runtime folder.
std::string privateInstanceFolder();

} // namespace quorvel

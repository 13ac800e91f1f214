#pragma once
// `quorvel play FILE [--from S] [--solo N]... [--mute N]...`: plays FILE through the player
// (channels numbered from 1). On a terminal one status line shows time / duration. Exit status:
// 0 at the end of the file, 130 on Ctrl+C, 1 when the file cannot be opened or read, 2 for a usage
// error.

namespace quorvel {

// args are the arguments after the verb. Makes its own application object (needs none running).
int playCommand(int argc, char** argv);

} // namespace quorvel

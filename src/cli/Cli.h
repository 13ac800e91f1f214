#pragma once
// The command-line verbs of the quorvel binary.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cli {

// True when argv[1] names a command-line verb (as opposed to a file to show in the bubble).
bool isVerb(std::string_view word);

// Runs the verb in args[0] with its arguments; returns the process exit code
// (0 success, 1 failure of the work, 2 usage error). `VERB --help` (or -h) prints the verb's usage
// and exits 0; a usage error ends with the verb's usage on err.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Every verb with its usage line.
void printUsage(std::ostream& out);
// "Usage: quorvel VERB …" with one line per form of the verb.
std::string usageOf(std::string_view verb);

// `quorvel quit` talks to the running tray app, which only a build with the app can reach: its entry
// point installs the handler. Without one the verb says that the build has no app.
using QuitHandler = int (*)(std::ostream& out, std::ostream& err);
void setQuitHandler(QuitHandler handler);

// `quorvel snapshot` draws the bubble, which only a build with the app has: its entry point installs
// the handler (args are those after the verb). Without one the verb says that the build has no bubble.
using SnapshotHandler = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void setSnapshotHandler(SnapshotHandler handler);

// `quorvel search --window` opens the tray app's search window (starting the app when it is not
// running), which only a build with the app has: its entry point installs the handler. Without one
// the verb says that the build has no search window.
using SearchWindowHandler = int (*)(std::ostream& out, std::ostream& err);
void setSearchWindowHandler(SearchWindowHandler handler);

} // namespace quorvel::cli

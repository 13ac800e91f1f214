// Entry point: the command-line verbs run in this process, which links no Qt, so a batch over
// thousands of files does not pay for the desktop libraries on every start. The tray app (no
// arguments, or FILE arguments for it or for the instance already running), play, snapshot, quit and
// search --window belong to the desktop program, quorvel-app: this process becomes it, with the same
// arguments.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/Cli.h"

namespace {

char** arguments = nullptr;

// quorvel-app lies in lib/quorvel beside this program: ../lib/quorvel once installed (bin/quorvel),
// lib/quorvel in the build tree. Found from this program's own file, never from PATH or the
// current directory.
std::vector<std::filesystem::path> appLocations(std::error_code& ec) {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const auto dir = exe.parent_path();
    return {(dir / "../lib/quorvel/quorvel-app").lexically_normal(), dir / "lib/quorvel/quorvel-app"};
}

// Replaces this process with the desktop program; returns only when that failed.
int becomeApp(std::ostream& err) {
    std::cout.flush();
    std::error_code ec;
    const auto locations = appLocations(ec);
    if (ec) {
        err << "quorvel: cannot find the desktop app: /proc/self/exe: " << ec.message() << "\n";
        return 1;
    }
    for (const auto& path : locations) {
        ::execv(path.c_str(), arguments);
        if (errno != ENOENT) {
            err << "quorvel: cannot start " << path.string() << ": " << std::strerror(errno) << "\n";
            return 1;
        }
    }
    err << "quorvel: the desktop app is not installed (no " << locations.front().string() << " or "
        << locations.back().string() << ")\n"
        << "The command-line verbs work without it: quorvel help\n";
    return 1;
}

int quit(std::ostream&, std::ostream& err) { return becomeApp(err); }

int snapshot(const std::vector<std::string>&, std::ostream&, std::ostream& err) { return becomeApp(err); }

int searchWindow(std::ostream&, std::ostream& err) { return becomeApp(err); }

} // namespace

int main(int argc, char** argv) {
    arguments = argv;
    // play needs the player, which lives with the Qt layers.
    if (argc > 1 && std::string_view(argv[1]) == "play") return becomeApp(std::cerr);
    if (argc > 1 && quorvel::cli::isVerb(argv[1])) {
        // Their usage errors and --help are answered here; the work itself is the desktop program's.
        quorvel::cli::setQuitHandler(&quit);
        quorvel::cli::setSnapshotHandler(&snapshot);
        quorvel::cli::setSearchWindowHandler(&searchWindow);
        std::vector<std::string> args(argv + 1, argv + argc);
        return quorvel::cli::run(args, std::cout, std::cerr);
    }
    return becomeApp(std::cerr);
}

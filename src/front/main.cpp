// Entry point: the command-line verbs run in this process, which links no Qt, so a batch over
// thousands of files does not pay for the desktop libraries on every start. The tray app (no
// arguments, or FILE arguments for it or for the instance already running), play, snapshot, quit and
// search --window belong to the desktop program, quorvel-app: this process becomes it, with the same
// arguments — except that FILE arguments for an instance already running are handed to it from here.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/Cli.h"
#include "platform/InstanceSocket.h"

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

// `quorvel FILE...` while the app runs: the files go to it over its socket from here, in the desktop
// program's own message (each absolute path followed by a NUL byte), so that a hand-over costs no
// start of the Qt layers. True only when every argument is an existing file and the whole message
// reached a listener of this user; in every other case (no app running, a name held by someone
// else, a bad argument) the desktop program starts and deals with it as it always has.
bool handOver(int argc, char** argv) {
    std::string message;
    std::error_code ec;
    for (int i = 1; i < argc; ++i) {
        struct stat st {};
        if (argv[i][0] == '\0' || ::stat(argv[i], &st) != 0) return false;
        const auto path = std::filesystem::absolute(argv[i], ec).lexically_normal();
        if (ec) return false;
        std::string text = path.string();
        if (text.size() > 1 && text.back() == '/') text.pop_back();
        message += text;
        message += '\0';
    }
    const std::string name = quorvel::instanceSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Bounded as the desktop program bounds its own hand-over: a listener that takes nothing for
    // two seconds is not waited for.
    const timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (sent) {
        ucred peer{};
        socklen_t length = sizeof peer;
        sent = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
    }
    for (size_t done = 0; sent && done < message.size();) {
        const ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n > 0) done += size_t(n);
        else if (n < 0 && errno == EINTR) continue;
        else sent = false;
    }
    ::close(fd);
    return sent;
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
    if (argc > 1 && handOver(argc, argv)) return 0;
    return becomeApp(std::cerr);
}

/*
 * Picks the socket path where a running instance receives later starts' requests:
 * QUORVEL_INSTANCE_NAME if set, else the session runtime folder, else a per-user folder under the
 * temp folder.
 */
#include "platform/InstanceSocket.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace quorvel {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::filesystem::path tempFolder() {
    const std::string t = environment("TMPDIR");
    std::string folder = std::filesystem::path(t.empty() ? "/tmp" : t).lexically_normal().string();
    // Drops a trailing slash so "/tmp/" and "/tmp" give the same paths; size > 1 keeps "/" itself.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

} // namespace

// The user id in the name keeps users of one temp folder apart.
std::string privateInstanceFolder() { return (tempFolder() / ("quorvel-" + std::to_string(::getuid()))).string(); }

std::string instanceSocketPath() {
    if (const std::string name = environment("QUORVEL_INSTANCE_NAME"); !name.empty())
        return name.front() == '/' ? name : (tempFolder() / name).string();
    std::error_code ec;
    // ec keeps is_directory from throwing; a missing folder falls through.
    if (const std::string runtime = environment("XDG_RUNTIME_DIR"); !runtime.empty() && std::filesystem::is_directory(runtime, ec))
        return (std::filesystem::path(runtime) / "quorvel.sock").string();
    return (std::filesystem::path(privateInstanceFolder()) / "quorvel.sock").string();
}

} // namespace quorvel

#include "naming/Settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"

namespace quorvel::Settings {

namespace {

using Json = nlohmann::ordered_json;

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;
// A settings file is a few hundred bytes; one far larger is something else, and is not read whole.
constexpr size_t maxFileBytes = 1 << 20;
constexpr const char* tooLargeText = "too large to be settings";

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> environment(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Creates folder and any missing parents with owner-only access.
bool makeFolders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = folderOf(folder);
    if (parent != folder && !makeFolders(parent)) return false;
    return ::mkdir(folder.c_str(), folderMode) == 0 || errno == EEXIST;
}

// The settings folder, owner-only even when it existed before with a looser mode. A folder whose mode
// cannot be changed still takes the file, which is owner-only by itself. A link to a folder elsewhere
// (a dotfiles setup) leaves that folder's mode alone.
bool ensureFolder(const std::string& folder) {
    if (!makeFolders(folder)) return false;
    if (struct stat st {}; ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::chmod(folder.c_str(), folderMode);
    return true;
}

// The file that path names once its symbolic links are followed (relative ones from their own
// folder), even when that file does not exist yet; path itself when it is no link. throughLink tells
// whether a link was followed. Nothing for a chain of links that does not end.
std::optional<std::string> linkTarget(const std::string& path, bool& throughLink) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            if (!throughLink) return current;
            // Named as the user would find it ("~/dotfiles/x", not "~/.quorvel/../dotfiles/x").
            char* folder = ::realpath(folderOf(current).c_str(), nullptr);
            if (!folder) return current;
            const std::string real = (std::string(folder) == "/" ? "" : std::string(folder)) +
                                     current.substr(current.find_last_of('/'));
            std::free(folder);
            return real;
        }
        throughLink = true;
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || size_t(n) >= target.size()) return std::nullopt;
        target.resize(size_t(n));
        current = target.front() == '/' ? target : folderOf(current) + "/" + target;
    }
    return std::nullopt;
}

// Writes a temporary sibling of path, flushes it and renames it over path: the file is either the old
// one or the complete new one. Our own settings file is 0600 and never readable by others, not even
// for a moment. A file reached through a link (throughLink) is the user's: it keeps the mode it has
// (0600 when it does not exist yet), and its folder is used as it is.
bool replaceFile(const std::string& path, const std::string& bytes, bool throughLink = false) {
    const std::string folder = folderOf(path);
    mode_t mode = fileMode;
    if (!throughLink) {
        if (!ensureFolder(folder)) return false;
    } else if (struct stat st {}; ::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    }
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::string tmp = folder + "/." + name + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// The file's bytes; nothing when it cannot be read, is not a regular file (a FIFO would never answer)
// or is larger than a settings file can be. why, when given, receives the reason.
std::optional<std::string> readFile(const std::string& path, std::string* why = nullptr) {
    UniqueFd fd(openRegularFile(path, why));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    if (uint64_t(st.st_size) > maxFileBytes) {
        if (why) *why = tooLargeText;
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(size_t(st.st_size));
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (why) *why = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) return bytes;
        if (bytes.size() + size_t(n) > maxFileBytes) { // it grew since fstat
            if (why) *why = tooLargeText;
            return std::nullopt;
        }
        bytes.append(chunk, size_t(n));
    }
}

// The object the bytes hold, or nothing for invalid JSON and a top level other than an object.
std::optional<Json> parsed(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    Json j = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    return j;
}

// The file's object; an unreadable file, invalid JSON or a top level other than an object reads
// as an empty object.
Json dictionary() {
    return parsed(readFile(url())).value_or(Json::object());
}

bool blank(const std::string& bytes) {
    return bytes.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string localTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

// Keeps what path holds under path.unreadable-<time>, or a numbered variant of that name when it is
// taken; a copy is owner-only. A file that cannot be read (bytes absent) is kept by a second link to
// it, made owner-only only when it is our own file (ownFile), not one reached through a link.
// Answers the name, or nothing when the file could not be kept.
std::optional<std::string> keepAside(const std::string& path, const std::optional<std::string>& bytes, bool ownFile) {
    const std::string base = path + ".unreadable-" + localTimestamp();
    for (int n = 1; n < 1000; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        if (!bytes) {
            if (::link(path.c_str(), name.c_str()) != 0) {
                if (errno == EEXIST) continue;
                return std::nullopt;
            }
            if (ownFile) ::chmod(name.c_str(), fileMode);
            return name;
        }
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        bool ok = ::fchmod(fd, fileMode) == 0 && writeAll(fd, *bytes) && ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        if (!ok) {
            ::unlink(name.c_str());
            return std::nullopt;
        }
        return name;
    }
    return std::nullopt;
}

std::optional<std::string> textIn(const Json& dict, const std::string& key) {
    auto it = dict.find(key);
    if (it == dict.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

std::string homeFolder() {
    if (auto home = environment("HOME")) return *home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string url() {
    const std::string home = homeFolder();
    const std::string current = home + "/.quorvel/settings.json";
    const std::string legacy = home + "/.brindlo/settings.json";
    if (exists(current)) return current;
    if (isFile(legacy)) {
        if (auto bytes = readFile(legacy)) replaceFile(current, *bytes);
    }
    return current;
}

std::optional<std::string> apiKey() {
    if (auto key = textIn(dictionary(), apiKeyKey)) {
        if (key->empty()) return std::nullopt;
        return key;
    }
    return environment(apiKeyEnvironment);
}

std::string apiKeyProblem() {
    const auto stored = textIn(dictionary(), apiKeyKey);
    const std::optional<std::string> key = stored ? stored : environment(apiKeyEnvironment);
    if (!key || !holdsControlCharacter(*key)) return {};
    const std::string from = stored ? "in " + url() : std::string("in ") + apiKeyEnvironment;
    return "The API key " + from + " holds a control character (a line break, say) and is not sent; set it again";
}

bool holdsControlCharacter(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

std::string knownKeyList() {
    std::string list;
    for (const char* k : knownKeys) list += std::string(list.empty() ? "" : ", ") + k;
    return list;
}

std::string libraryRoot() {
    if (auto root = textIn(dictionary(), libraryRootKey); root && !root->empty()) return *root;
    const std::string home = homeFolder();
    const std::string legacy = home + "/Brindlo Library";
    if (exists(legacy)) return legacy;
    return home + "/Quorvel Library";
}

std::string creatorID() {
    return textIn(dictionary(), creatorIDKey).value_or("");
}

std::string apiBaseURL() {
    if (auto env = environment(apiBaseURLEnvironment)) return *env;
    if (auto stored = textIn(dictionary(), apiBaseURLKey); stored && !stored->empty()) return *stored;
    return defaultAPIBaseURL;
}

std::optional<std::string> text(const std::string& key) {
    return textIn(dictionary(), key);
}

bool save(const std::string& key, const std::string& value, std::string* keptAs, std::string* keptWhy) {
    // A settings.json that is a link (a dotfiles setup) stays one: the file it points to is rewritten.
    bool throughLink = false;
    const auto target = linkTarget(url(), throughLink);
    if (!target) return false;
    const std::string& path = *target;
    std::string why;
    const std::optional<std::string> old = readFile(path, &why);
    std::optional<Json> dict = parsed(old);
    if (old && !dict) why = "not a JSON object";
    // An empty file holds nothing worth keeping.
    const bool unreadable = !dict && exists(path) && !(old && blank(*old));
    if (!dict) dict = Json::object();
    (*dict)[key] = value;
    std::string bytes;
    try {
        bytes = dict->dump(2);
    } catch (const Json::exception&) {
        return false; // a value that is not UTF-8
    }
    bytes += '\n';
    if (unreadable) {
        auto kept = keepAside(path, old, !throughLink);
        if (!kept) return false;
        if (keptAs) *keptAs = *kept;
        if (keptWhy) *keptWhy = why;
    }
    return replaceFile(path, bytes, throughLink);
}

} // namespace quorvel::Settings

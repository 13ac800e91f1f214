#include "naming/Settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/WriteAll.h"

namespace quorvel::Settings {

namespace {

using Json = nlohmann::ordered_json;

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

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
// cannot be changed still takes the file, which is owner-only by itself.
bool ensureFolder(const std::string& folder) {
    if (!makeFolders(folder)) return false;
    ::chmod(folder.c_str(), folderMode);
    return true;
}

// Writes a 0600 temporary sibling, flushes it and renames it over path: the file is either the old
// one or the complete new one, and never readable by others, not even for a moment.
bool replaceFile(const std::string& path, const std::string& bytes) {
    const std::string folder = folderOf(path);
    if (!ensureFolder(folder)) return false;
    std::string tmp = folder + "/.settings.json.XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, fileMode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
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

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(s).str();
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
// taken; the copy is owner-only. A file that cannot be read (bytes absent) is kept by a second link.
// Answers the name, or nothing when the file could not be kept.
std::optional<std::string> keepAside(const std::string& path, const std::optional<std::string>& bytes) {
    const std::string base = path + ".unreadable-" + localTimestamp();
    for (int n = 1; n < 1000; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        if (!bytes) {
            if (::link(path.c_str(), name.c_str()) != 0) {
                if (errno == EEXIST) continue;
                return std::nullopt;
            }
            ::chmod(name.c_str(), fileMode);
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

bool save(const std::string& key, const std::string& value, std::string* keptAs) {
    const std::string path = url();
    const std::optional<std::string> old = readFile(path);
    std::optional<Json> dict = parsed(old);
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
        auto kept = keepAside(path, old);
        if (!kept) return false;
        if (keptAs) *keptAs = *kept;
    }
    return replaceFile(path, bytes);
}

} // namespace quorvel::Settings

#include "naming/FilingLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "naming/Settings.h"
#include "platform/WriteAll.h"
#include "wavmeta/Text.h"

namespace quorvel::FilingLog {

namespace {

using Json = nlohmann::ordered_json;

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// Valid exactly when decoding replaces nothing.
bool validUtf8(std::string_view s) {
    return text::decodeUtf8Lossy(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size())) == s;
}

constexpr char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? base64Digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

std::optional<std::string> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            const char* at = c ? std::strchr(base64Digits, c) : nullptr;
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            if (!at || pad) return std::nullopt;
            v = v << 6 | uint32_t(at - base64Digits);
        }
        out += char(v >> 16);
        if (pad < 2) out += char(v >> 8 & 0xFF);
        if (pad < 1) out += char(v & 0xFF);
    }
    return out;
}

// Exact bytes as JSON: the text itself when it is UTF-8, else its base64 form.
Json bytesJson(const std::string& bytes) {
    if (validUtf8(bytes)) return bytes;
    return Json{{"base64", base64(bytes)}};
}

std::optional<std::string> bytesOf(const Json& j) {
    if (j.is_string()) return j.get<std::string>();
    if (j.is_object() && j.size() == 1 && j.contains("base64") && j["base64"].is_string())
        return fromBase64(j["base64"].get_ref<const std::string&>());
    return std::nullopt;
}

// An optional byte text: null, a text, or a base64 object. False when j is none of these.
bool optionalBytesOf(const Json& j, std::optional<std::string>& into) {
    if (j.is_null()) {
        into.reset();
        return true;
    }
    into = bytesOf(j);
    return into.has_value();
}

std::string freshId() {
    std::random_device random;
    std::string id;
    char hex[9];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(hex, sizeof hex, "%08x", unsigned(random()));
        id += hex;
    }
    return id;
}

bool fail(std::string* failure, const std::string& why) {
    if (failure) *failure = why;
    return false;
}

// One line, in one write, at the end of the log.
bool appendLine(const std::string& line, std::string* failure) {
    const std::string file = path();
    const std::string folder = file.substr(0, file.rfind('/'));
    if (::mkdir(folder.c_str(), folderMode) != 0 && errno != EEXIST)
        return fail(failure, "cannot create " + folder + ": " + std::strerror(errno));
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, fileMode);
    if (fd < 0) return fail(failure, "cannot open " + file + ": " + std::strerror(errno));
    struct stat st {};
    char last = '\n';
    if (::fstat(fd, &st) == 0) {
        if ((st.st_mode & 07777) != fileMode) ::fchmod(fd, fileMode);
        if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
    }
    // A line cut short (a crash while writing) ends here first, so that it cannot take this one with it.
    const std::string text = (last == '\n' ? "" : "\n") + line + "\n";
    bool ok = writeAll(fd, text) && ::fdatasync(fd) == 0;
    const int err = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) return fail(failure, "cannot write " + file + ": " + std::strerror(err ? err : errno));
    return true;
}

} // namespace

std::string path() { return Settings::homeFolder() + "/.quorvel/filing-log.jsonl"; }

std::string timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc {};
    ::gmtime_r(&seconds, &utc);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, int(millis));
    return out;
}

std::string lineOf(const Entry& e) {
    Json j;
    j["id"] = e.id;
    j["time"] = e.time;
    j["old_path"] = bytesJson(e.oldPath);
    j["new_path"] = bytesJson(e.newPath);
    if (e.tags) {
        const WavTagWriter::TagSnapshot& t = *e.tags;
        if (t.descriptionWritten) j["bext_description"] = t.description ? bytesJson(*t.description) : Json(nullptr);
        if (t.noteWritten) {
            j["ixml_note"] = t.note ? bytesJson(*t.note) : Json(nullptr);
            if (t.unreadableIXML) j["ixml_chunk"] = bytesJson(*t.unreadableIXML);
            else if (!t.hadIXML) j["ixml_chunk"] = false;
        }
    }
    return j.dump();
}

std::optional<Entry> filingOf(std::string_view line) {
    const Json j = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string() || !j.contains("old_path") ||
        !j.contains("new_path"))
        return std::nullopt;
    Entry e;
    e.id = j["id"].get<std::string>();
    if (auto t = j.find("time"); t != j.end() && t->is_string()) e.time = t->get<std::string>();
    auto oldPath = bytesOf(j["old_path"]), newPath = bytesOf(j["new_path"]);
    if (!oldPath || !newPath || e.id.empty()) return std::nullopt;
    e.oldPath = std::move(*oldPath);
    e.newPath = std::move(*newPath);
    WavTagWriter::TagSnapshot t;
    if (auto d = j.find("bext_description"); d != j.end()) {
        t.descriptionWritten = true;
        if (!optionalBytesOf(*d, t.description)) return std::nullopt;
    }
    if (auto n = j.find("ixml_note"); n != j.end()) {
        t.noteWritten = true;
        t.hadIXML = true;
        if (!optionalBytesOf(*n, t.note)) return std::nullopt;
        if (auto c = j.find("ixml_chunk"); c != j.end()) {
            if (c->is_boolean()) t.hadIXML = c->get<bool>();
            else if (!(t.unreadableIXML = bytesOf(*c))) return std::nullopt;
        }
    }
    if (t.descriptionWritten || t.noteWritten) e.tags = std::move(t);
    return e;
}

bool appendFiling(Entry& entry, std::string* failure) {
    entry.id = freshId();
    entry.time = timestamp();
    return appendLine(lineOf(entry), failure);
}

bool appendUndo(const std::string& id, std::string* failure) {
    Json j;
    j["time"] = timestamp();
    j["undo"] = id;
    return appendLine(j.dump(), failure);
}

std::vector<Entry> read() {
    std::ifstream in(path(), std::ios::binary);
    std::vector<Entry> filings;
    if (!in) return filings;
    std::map<std::string, size_t> byId;
    for (std::string line; std::getline(in, line);) {
        if (auto e = filingOf(line)) {
            byId[e->id] = filings.size();
            filings.push_back(std::move(*e));
            continue;
        }
        const Json j = Json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (j.is_object() && j.contains("undo") && j["undo"].is_string())
            if (auto it = byId.find(j["undo"].get<std::string>()); it != byId.end()) filings[it->second].undone = true;
    }
    return filings;
}

} // namespace quorvel::FilingLog

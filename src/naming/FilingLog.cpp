/*
 * Keeps an append-only JSON-lines log of filings, one line per filing plus lines that mark an undo
 * under way, a retag, or a finished undo, each naming the filing by its random id. lineOf and
 * filingOf turn an Entry into a line and back, storing paths and tag texts as plain JSON strings
 * when they are valid UTF-8 and as base64 objects otherwise, so that every byte survives.
 * appendLine adds each line in one write followed by fdatasync. latest reads the log backward
 * through LinesBackward to find the newest matching filing, then scans only the lines after it for
 * its undo, undo_started and retagged lines.
 */
#include "naming/FilingLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "naming/Settings.h"
#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"
#include "wavmeta/Text.h"

namespace quorvel::FilingLog {

namespace {

using Json = nlohmann::ordered_json;

// Only the owner may enter the folder or read the log; appendLine resets the log's mode to
// fileMode whenever it differs.
constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// Valid exactly when decoding replaces nothing.
bool validUtf8(std::string_view s) {
    return text::decodeUtf8Lossy(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size())) == s;
}

constexpr char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each group of up to 3 bytes is packed into 24 bits, zero-filled, and gives n+1 digits followed
// by '=' padding. For example "M" (n=1) gives v=0x4D0000, the digits "TQ", then "==".
std::string base64(std::string_view bytes) {
    std::string out;
    // Rounds up to whole 4-character groups.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? base64Digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// Accepts only whole 4-character groups, with '=' allowed solely at positions 2 or 3 of the last
// group. "TQ==" sets pad=2, so only v>>16, 'M', is emitted.
std::optional<std::string> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // std::strchr would match the digit table's terminating '\0', so a NUL character is
            // treated as not found.
            const char* at = c ? std::strchr(base64Digits, c) : nullptr;
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            // A digit after a '=' (for example "TQ=A") is rejected, and a '=' anywhere else is not
            // in the table, so it is rejected too.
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

// Takes a plain string, or an object whose only key is "base64"; any other shape, or bad base64,
// gives nullopt.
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
    // A failed decode leaves `into` empty as well as returning false.
    into = bytesOf(j);
    return into.has_value();
}

// The tags hash is written as exactly 16 lowercase hex digits, the only form identityOf accepts
// back.
Json identityJson(const Identity& i) {
    Json j{{"device", i.device}, {"inode", i.inode}, {"size", i.size}, {"mtime_ns", i.mtimeNs}};
    if (i.tagsHash) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(*i.tagsHash));
        j["tags_hash"] = hex;
    }
    return j;
}

// device, inode and size must be unsigned JSON numbers, while mtime_ns may be any integer,
// including a negative one. A tags_hash that is present but malformed (wrong length, uppercase)
// rejects the whole identity.
std::optional<Identity> identityOf(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto unsignedField = [&](const char* key) -> std::optional<uint64_t> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
        return it->get<uint64_t>();
    };
    Identity i;
    const auto device = unsignedField("device"), inode = unsignedField("inode"), size = unsignedField("size");
    const auto mtime = j.find("mtime_ns");
    if (!device || !inode || !size || mtime == j.end() || !mtime->is_number_integer()) return std::nullopt;
    i.device = *device;
    i.inode = *inode;
    i.size = *size;
    i.mtimeNs = mtime->get<int64_t>();
    if (const auto hash = j.find("tags_hash"); hash != j.end()) {
        if (!hash->is_string()) return std::nullopt;
        const std::string& hex = hash->get_ref<const std::string&>();
        uint64_t v = 0;
        if (hex.size() != 16) return std::nullopt;
        for (char c : hex) {
            const char* at = std::strchr("0123456789abcdef", c);
            // The !c test guards against strchr matching the string's terminator.
            if (!c || !at) return std::nullopt;
            v = v << 4 | uint64_t(at - "0123456789abcdef");
        }
        i.tagsHash = v;
    }
    return i;
}

// Four 32-bit random values, each as 8 hex digits, give a 32-character id.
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

// Returns false so that callers can write `return fail(...)`.
bool fail(std::string* failure, const std::string& why) {
    if (failure) *failure = why;
    return false;
}

// One line, in one write, at the end of the log.
bool appendLine(const std::string& line, std::string* failure) {
    const std::string file = path();
    // LinesBackward passes over lines of maxLineBytes or more without reading them, so a line that
    // long could never be found again.
    if (line.size() >= maxLineBytes) return fail(failure, "the line is too long for " + file);
    // Only the last folder level is created; mkdir is not recursive, so the home folder must
    // already exist.
    const std::string folder = file.substr(0, file.rfind('/'));
    if (::mkdir(folder.c_str(), folderMode) != 0 && errno != EEXIST)
        return fail(failure, "cannot create " + folder + ": " + std::strerror(errno));
    // O_APPEND puts each write at the current end even if others append too; O_NOFOLLOW refuses a
    // symbolic link at the log path.
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, fileMode);
    if (fd < 0) return fail(failure, "cannot open " + file + ": " + std::strerror(errno));
    struct stat st {};
    char last = '\n';
    if (::fstat(fd, &st) == 0) {
        if ((st.st_mode & 07777) != fileMode) ::fchmod(fd, fileMode);
        // If the last byte cannot be read, it is taken as a line break, so no extra break is
        // added.
        if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
    }
    // A line cut short (a crash while writing) ends here first, so that it cannot take this one with it.
    const std::string text = (last == '\n' ? "" : "\n") + line + "\n";
    // Success needs the whole text written and its data flushed to disk.
    bool ok = writeAll(fd, text) && ::fdatasync(fd) == 0;
    // Saved because close() may overwrite errno; the message uses the saved error when one was
    // set, otherwise close's error.
    const int err = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) return fail(failure, "cannot write " + file + ": " + std::strerror(err ? err : errno));
    return true;
}

// The lines of the log from its end back to `floor`, one at a time, through a small window: what is
// held never grows with the log, and a line longer than maxLineBytes is passed over without being read.
// The window is read once for all the lines it holds.
class LinesBackward {
public:
    // A 64 KiB window; windowFrom_ and windowTo_ start equal, so the window holds nothing at
    // first.
    LinesBackward(int fd, uint64_t end, uint64_t floor) : fd_(fd), end_(end), floor_(floor), window_(1 << 16) {}

    // The next line towards the floor (without its line break) and the offset where it ends; false
    // at the floor or when the log cannot be read. `text` is empty for a line that was too long.
    bool next(std::string& text, uint64_t& lineEnd) {
        // end_ moves down towards floor_ by one line per call.
        if (end_ <= floor_) return false;
        lineEnd = end_;
        // Every line but a last one cut short ends with a line break.
        char last = 0;
        if (!read(&last, end_ - 1, 1)) return false;
        // The line break is excluded from the text. For the log "a\nbc\n", the first call gives
        // "bc" (2 to 4) and sets end_ to 2; the second sees the '\n' at 1, finds no break before
        // it, and gives "a" from the floor.
        if (last == '\n') --lineEnd;
        const auto newline = lastNewlineBefore(lineEnd);
        if (!newline) return false;
        const uint64_t start = *newline;
        end_ = start;
        text.clear();
        // An over-long line is still consumed, but its text stays empty, so callers skip it.
        if (lineEnd - start >= maxLineBytes) return true;
        text.resize(size_t(lineEnd - start));
        return read(text.data(), start, text.size());
    }

private:
    // Bytes [from, from + n) of the log: from the window when it holds them.
    bool read(char* into, uint64_t from, size_t n) {
        if (from >= windowFrom_ && from + n <= windowTo_) {
            std::memcpy(into, window_.data() + (from - windowFrom_), n);
            return true;
        }
        // Loops over short reads and retries on EINTR; a read of 0 bytes (the log shrank) counts
        // as failure.
        for (size_t done = 0; done < n;) {
            const ssize_t r = ::pread(fd_, into + done, n - done, off_t(from + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += size_t(r);
        }
        return true;
    }

    // Where the line that ends at `end` starts: just after the last line break before it, or the floor.
    std::optional<uint64_t> lastNewlineBefore(uint64_t end) {
        while (end > floor_) {
            // Refills when `end` lies outside the window's range, or equals windowFrom_, where the
            // window holds no byte before it.
            if (end <= windowFrom_ || end > windowTo_) {
                // The window ending at `end`.
                const uint64_t from = std::max<uint64_t>(floor_, end > window_.size() ? end - window_.size() : 0);
                // Emptied first, so a failed read leaves no stale range that read() could later
                // trust.
                windowFrom_ = windowTo_ = 0;
                if (!read(window_.data(), from, size_t(end - from))) return std::nullopt;
                windowFrom_ = from;
                windowTo_ = end;
            }
            // Searches only the bytes before `end`.
            const size_t n = size_t(end - windowFrom_);
            if (const void* at = ::memrchr(window_.data(), '\n', n))
                return windowFrom_ + uint64_t(static_cast<const char*>(at) - window_.data()) + 1;
            // No break in this window, so the search moves on to the window just before it.
            end = windowFrom_;
        }
        // No break down to the floor: the line starts at the floor.
        return floor_;
    }

    int fd_;
    uint64_t end_;
    uint64_t floor_;
    std::vector<char> window_;
    uint64_t windowFrom_ = 0, windowTo_ = 0; // the bytes the window holds
};

} // namespace

std::string path() { return Settings::homeFolder() + "/.quorvel/filing-log.jsonl"; }

// UTC time as "%Y-%m-%dT%H:%M:%S" plus ".mmmZ"; the milliseconds come from the same instant as the
// seconds.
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

// A tag key is present only when the filing wrote that tag, with null meaning the tag was absent
// before. ixml_chunk holds the unreadable chunk's bytes, or false when there was no iXML chunk; it
// is omitted when a readable chunk was there.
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
    if (e.formatTags) {
        Json fields = Json::object();
        for (const auto& [kind, value] : e.formatTags->fields) fields[kind] = value ? bytesJson(*value) : Json(nullptr);
        j["format_tags"] = std::move(fields);
    }
    if (e.identity) j["file"] = identityJson(*e.identity);
    return j.dump();
}

// Undo, undo_started and retagged lines lack old_path and new_path, so they give nullopt here and
// never count as filings.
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
        // hadIXML defaults to true, because lineOf omits ixml_chunk exactly when a readable chunk
        // was present.
        t.hadIXML = true;
        if (!optionalBytesOf(*n, t.note)) return std::nullopt;
        if (auto c = j.find("ixml_chunk"); c != j.end()) {
            if (c->is_boolean()) t.hadIXML = c->get<bool>();
            else if (!(t.unreadableIXML = bytesOf(*c))) return std::nullopt;
        }
    }
    // tags stays empty unless at least one tag field was recorded.
    if (t.descriptionWritten || t.noteWritten) e.tags = std::move(t);
    if (auto f = j.find("format_tags"); f != j.end()) {
        if (!f->is_object()) return std::nullopt;
        FormatTagWriter::TagSnapshot snapshot;
        for (const auto& [kind, value] : f->items()) {
            std::optional<std::string> old;
            if (!optionalBytesOf(value, old)) return std::nullopt;
            snapshot.fields.emplace_back(kind, std::move(old));
        }
        e.formatTags = std::move(snapshot);
    }
    // A malformed identity leaves the entry without one instead of rejecting the line.
    if (auto f = j.find("file"); f != j.end()) e.identity = identityOf(*f);
    return e;
}

// The id and time are set in the caller's entry even when the write fails.
bool appendFiling(Entry& entry, std::string* failure) {
    entry.id = freshId();
    entry.time = timestamp();
    return appendLine(lineOf(entry), failure);
}

bool appendUndoStarted(const std::string& id, const Identity& source, const Identity& placed, std::string* failure) {
    Json j;
    j["time"] = timestamp();
    j["undo_started"] = id;
    j["source"] = identityJson(source);
    j["placed"] = identityJson(placed);
    return appendLine(j.dump(), failure);
}

bool appendRetagged(const std::string& id, const Identity& file, std::string* failure) {
    Json j;
    j["time"] = timestamp();
    j["retagged"] = id;
    j["file"] = identityJson(file);
    return appendLine(j.dump(), failure);
}

bool appendUndo(const std::string& id, std::string* failure) {
    Json j;
    j["time"] = timestamp();
    j["undo"] = id;
    return appendLine(j.dump(), failure);
}

std::optional<Entry> latest(const std::function<bool(const Entry&)>& wanted, const std::string& fileName) {
    UniqueFd fd(::open(path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // A missing log, a failed stat or a log that is not a regular file gives nullopt. O_NONBLOCK
    // keeps the open from waiting if the path is a FIFO.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const uint64_t size = uint64_t(st.st_size);

    std::optional<Entry> found;
    uint64_t foundEnd = 0;
    std::string line;
    LinesBackward lines(fd.get(), size, 0);
    // The end of a new path with that name, as lineOf() writes it; a path that is not UTF-8 is
    // written as base64 and cannot be told from its line.
    std::string nameEnd;
    // The JSON-escaped name without its opening quote, after a "/"; for example "a.wav" gives
    // /a.wav" followed by the closing quote, which is how a new path ending in that name appears
    // in a line.
    if (!fileName.empty() && validUtf8(fileName)) nameEnd = "/" + Json(fileName).dump().substr(1);
    const auto mayBeWanted = [&](const std::string& l) {
        // A cheap filter before parsing. Lines with a base64 new path cannot be matched by text,
        // so they are always parsed, and `wanted` makes the final choice.
        return nameEnd.empty() || l.find(nameEnd) != std::string::npos || l.find("\"new_path\":{") != std::string::npos;
    };
    // Newest first; the scan stops at the first filing that `wanted` accepts, and foundEnd becomes
    // the floor for the scan of later lines.
    while (!found && lines.next(line, foundEnd)) {
        if (line.empty() || !mayBeWanted(line)) continue;
        if (auto e = filingOf(line); e && (!wanted || wanted(*e))) found = std::move(e);
    }
    if (!found) return std::nullopt;

    // Only lines after a filing can speak of it, and only those that hold its id as written.
    const std::string idText = Json(found->id).dump();
    bool started = false;
    std::optional<Identity> retagged;
    uint64_t end = 0;
    LinesBackward after(fd.get(), size, foundEnd);
    while (after.next(line, end)) {
        if (line.find(idText) == std::string::npos) continue;
        const Json j = Json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (!j.is_object()) continue;
        const auto names = [&](const char* key) {
            const auto it = j.find(key);
            return it != j.end() && it->is_string() && it->get_ref<const std::string&>() == found->id;
        };
        // Scanning backward, an undo line ends the search: the undo_started and retagged lines
        // older than it belong to the finished undo, so its stored identities are cleared.
        if (names("undo")) {
            found->undone = true;
            found->undoSource.reset();
            found->undoPlaced.reset();
            break;
        }
        if (!retagged && names("retagged") && j.contains("file")) retagged = identityOf(j["file"]); // the latest one counts
        if (!started && names("undo_started")) {
            started = true; // the latest one counts
            auto source = j.contains("source") ? identityOf(j["source"]) : std::nullopt;
            auto placed = j.contains("placed") ? identityOf(j["placed"]) : std::nullopt;
            // A malformed newest undo_started line still sets `started`, so an older one is never
            // used in its place.
            if (source && placed) {
                found->undoSource = source;
                found->undoPlaced = placed;
            }
        }
    }
    // The newest retag replaces the filing's own identity, so that undo checks the file as our
    // last tag write left it.
    if (retagged && !found->undone) found->identity = retagged;
    return found;
}

} // namespace quorvel::FilingLog

#include "naming/Filer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/NativeAnalyzer.h"
#include "naming/FilingLog.h"
#include "naming/Settings.h"
#include "naming/UnicodeAlnum.h"
#include "platform/RewriteGuard.h"
#include "platform/SafeReplace.h"
#include "platform/WriteAll.h"
#include "wavmeta/BextData.h"
#include "wavmeta/FileHandle.h"
#include "wavmeta/FileTags.h"
#include "wavmeta/FormatTagWriter.h"
#include "wavmeta/RIFF.h"
#include "wavmeta/TagLibFile.h"
#include "wavmeta/Text.h"
#include "wavmeta/WavTagWriter.h"

namespace quorvel::Filer {

namespace fs = std::filesystem;

namespace {

constexpr const char* openQuote = "\xE2\x80\x9C";
constexpr const char* closeQuote = "\xE2\x80\x9D";

std::string quoted(const std::string& s) { return openQuote + s + closeQuote; }

// Decodes one UTF-8 scalar at s[i]; returns its length, or 0 for an invalid sequence.
size_t decodeScalar(std::string_view s, size_t i, char32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t need;
    char32_t min;
    if (c < 0x80) { cp = c; return 1; }
    if ((c & 0xE0) == 0xC0) { need = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { need = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { need = 3; cp = c & 0x07; min = 0x10000; }
    else return 0;
    if (i + need >= s.size()) return 0;
    for (size_t k = 1; k <= need; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return need + 1;
}

void fsyncFolder(const std::string& folder) {
    if (int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// rename(2) that fails with EEXIST instead of replacing; falls back to a checked rename on file
// systems without RENAME_NOREPLACE.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

std::string moveFailure(const std::string& from, const std::string& to, int err) {
    return quoted(fs::path(from).filename().string()) + " couldn't be moved to " +
           quoted(fs::path(to).parent_path().string()) + ": " + std::strerror(err);
}

void step(std::string_view name) {
    if (seams::atStep) seams::atStep(name);
}

// A copy of `from` in `folder` under a fresh hidden name of ours, with from's mode and times, flushed;
// its path, or empty with the reason in err. It is locked while it is written, so that a sweep of
// stale temporaries by another process leaves it alone; what a killed copy leaves is stale.
std::string copyToTemporary(const std::string& from, const std::string& folder, int& err) {
    FileHandle in = FileHandle::openRead(from);
    struct stat st {};
    if (!in.valid() || ::fstat(in.fd(), &st) != 0) {
        err = errno;
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        err = EISDIR;
        return {};
    }
    const std::string tmp = folder + "/" + temporaryName(moveTempPrefix);
    FileHandle out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        err = errno;
        return {};
    }
    (void)::flock(out.fd(), LOCK_EX);
    auto abandon = [&](int e) {
        err = e;
        out.close();
        ::unlink(tmp.c_str());
        return std::string();
    };
    std::vector<char> buf(1 << 20);
    for (bool first = true;;) {
        ssize_t r = ::read(in.fd(), buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        if (r == 0) break;
        if (!writeAll(out.fd(), buf.data(), size_t(r))) return abandon(errno);
        if (std::exchange(first, false)) step("copying");
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(out.fd(), st.st_mode & 07777) != 0) return abandon(errno);
    ::futimens(out.fd(), times); // best effort, as a move keeps them
    if (::fsync(out.fd()) != 0) return abandon(errno);
    if (out.close() != 0) return abandon(errno);
    return tmp;
}

// The copying road of a move: a temporary copy beside `to`, linked into place without replacing,
// then `from` removed (undone when that fails).
MoveResult copyThenRemove(const std::string& from, const std::string& to, std::string& error) {
    const std::string folder = fs::path(to).parent_path().string();
    auto fail = [&](int err) {
        error = moveFailure(from, to, err);
        return MoveResult::failed;
    };
    int err = 0;
    const std::string tmp = copyToTemporary(from, folder, err);
    if (tmp.empty()) return fail(err);
    if (renameNoReplace(tmp, to) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        if (err == EEXIST) return MoveResult::targetExists;
        return fail(err);
    }
    fsyncFolder(folder);
    if (::unlink(from.c_str()) != 0) {
        err = errno;
        ::unlink(to.c_str()); // the file stays where it was, once
        return fail(err);
    }
    fsyncFolder(fs::path(from).parent_path().string());
    return MoveResult::moved;
}

// Both paths name the same place: compared as absolute, normalised paths, and with the folders'
// symbolic links resolved.
bool samePlace(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const fs::path na = fs::absolute(a, ec).lexically_normal();
    const fs::path nb = fs::absolute(b, ec).lexically_normal();
    if (na == nb) return true;
    if (na.filename() != nb.filename()) return false;
    const fs::path pa = fs::weakly_canonical(na.parent_path(), ec);
    if (ec) return false;
    const fs::path pb = fs::weakly_canonical(nb.parent_path(), ec);
    return !ec && pa == pb;
}

bool existsNoFollow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The service proposes names with an extension (AMB_Forest_BirdsChirping_MorningClose.wav).
std::string withoutLastExtension(const std::string& name) {
    fs::path p(name);
    p.replace_extension();
    return p.string();
}

// The absolute, normalised form of a path, as the filing log keeps it.
std::string absolutePath(const fs::path& p) {
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return (ec ? p : a).lexically_normal().string();
}

// What stands at a path now. Never follows a link and never blocks (a FIFO is not opened for long).
struct Standing {
    enum Kind { file, missing, link, folder, special, unreadable } kind = unreadable;
    int error = 0; // why it is unreadable
    FilingLog::Identity identity; // of a file
    // Its bext and iXML chunks, when asked for; absent when there is none (or it is too large to edit).
    std::optional<Bytes> bext;
    std::optional<Bytes> ixml;
};

uint64_t fnv1a(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// The hash of the chunks a tag write changes: each id, whether it is there, its length, its bytes.
uint64_t tagsHash(const std::optional<Bytes>& bext, const std::optional<Bytes>& ixml) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const auto& [id, chunk] : {std::pair{"bext", &bext}, std::pair{"iXML", &ixml}}) {
        h = fnv1a(h, id, 4);
        const unsigned char present = chunk->has_value();
        h = fnv1a(h, &present, 1);
        if (!present) continue;
        uint8_t length[8];
        for (int i = 0; i < 8; ++i) length[i] = uint8_t(uint64_t((*chunk)->size()) >> (8 * i));
        h = fnv1a(h, length, sizeof length);
        h = fnv1a(h, (*chunk)->data(), (*chunk)->size());
    }
    return h;
}

// The hash of our fields in a file of another format, as the tag reader reads them: each kind,
// whether it is there, its length, its value. These are all a tag write of ours changes; a file
// TagLib cannot read has a hash of its own.
uint64_t formatTagsHash(int fd, const std::string& lowerExt) {
    uint64_t h = 0xcbf29ce484222325ull;
    std::string why;
    const auto file = TagLibFile::open(fd, lowerExt, true, &why);
    if (!file) return fnv1a(h, "unreadable", 10);
    for (const char* kind : {"UCS", "QUALITY", "TYPE", "COMMENT"}) {
        h = fnv1a(h, kind, std::strlen(kind) + 1);
        const std::optional<std::string> value = ownField(file->file.get(), kind);
        const unsigned char present = value.has_value();
        h = fnv1a(h, &present, 1);
        if (!present) continue;
        uint8_t length[8];
        for (int i = 0; i < 8; ++i) length[i] = uint8_t(uint64_t(value->size()) >> (8 * i));
        h = fnv1a(h, length, sizeof length);
        h = fnv1a(h, value->data(), value->size());
    }
    return h;
}

std::string lowerExtensionOf(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return text::asciiLower(ext);
}

// The identity of the open regular file fd. withTags: the file is one whose tags a filing wrote, so
// where they live is hashed too: for a WAV file its bext and iXML chunks, read into bext and ixml when
// given; for a file of another format (told by the extension of `named`) our fields in its tag.
std::optional<FilingLog::Identity> identityOf(int fd, const std::string& named, bool withTags,
                                              std::optional<Bytes>* bext = nullptr,
                                              std::optional<Bytes>* ixml = nullptr) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FilingLog::Identity identity;
    identity.device = uint64_t(st.st_dev);
    identity.inode = uint64_t(st.st_ino);
    identity.size = uint64_t(st.st_size);
    identity.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (withTags && FormatTagWriter::writes(named)) {
        identity.tagsHash = formatTagsHash(fd, lowerExtensionOf(named));
    } else if (withTags) {
        // Read through the descriptor, so that the chunks are those of the file identified here.
        const std::string same = "/proc/self/fd/" + std::to_string(fd);
        std::optional<Bytes> b = RIFF::read(same, "bext", WavTagWriter::chunkReadLimit);
        std::optional<Bytes> i = RIFF::read(same, "iXML", WavTagWriter::chunkReadLimit);
        identity.tagsHash = tagsHash(b, i);
        if (bext) *bext = std::move(b);
        if (ixml) *ixml = std::move(i);
    }
    return identity;
}

// withTags: the file is one whose tags a filing wrote, so where they live is read and hashed too.
// `named`, when given, is a path whose extension names the file's format (for a temporary copy).
Standing standing(const std::string& path, bool withTags, const std::string& named = {}) {
    Standing s;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        s.error = errno;
        s.kind = errno == ENOENT || errno == ENOTDIR ? Standing::missing : Standing::unreadable;
        return s;
    }
    if (S_ISLNK(st.st_mode)) s.kind = Standing::link;
    else if (S_ISDIR(st.st_mode)) s.kind = Standing::folder;
    else if (!S_ISREG(st.st_mode)) s.kind = Standing::special;
    if (!S_ISREG(st.st_mode)) return s;
    const FileHandle fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        s.error = errno;
        s.kind = errno == ELOOP ? Standing::link : errno == ENOENT ? Standing::missing : Standing::unreadable;
        return s;
    }
    if (::fstat(fd.fd(), &st) != 0) {
        s.error = errno;
        return s;
    }
    if (!S_ISREG(st.st_mode)) {
        s.kind = Standing::special;
        return s;
    }
    const auto identity = identityOf(fd.fd(), named.empty() ? path : named, withTags, &s.bext, &s.ixml);
    if (!identity) {
        s.error = errno;
        return s;
    }
    s.kind = Standing::file;
    s.identity = *identity;
    return s;
}

// Whether what stands at the filed path is the file the filing left there; the reason to refuse
// when it is not. A filing logged by an earlier version has no identity: it must be a regular file
// that still carries the tags the filing wrote (a UCS part in its Description, an AI note).
std::optional<std::string> notTheFiledFile(const Standing& s, const FilingLog::Entry& e) {
    const std::string nothing = "; nothing was changed.";
    switch (s.kind) {
    case Standing::file: break;
    case Standing::missing: return quoted(e.newPath) + " is no longer there" + nothing;
    case Standing::link: return quoted(e.newPath) + " is now a symbolic link, not the filed file" + nothing;
    case Standing::folder: return quoted(e.newPath) + " is now a folder, not the filed file" + nothing;
    case Standing::special: return quoted(e.newPath) + " is now a special file, not the filed file" + nothing;
    case Standing::unreadable: return quoted(e.newPath) + " cannot be read: " + std::strerror(s.error) + nothing;
    }
    const std::string changed = quoted(e.newPath) + " has changed since it was filed" + nothing;
    if (e.identity) return s.identity == *e.identity ? std::nullopt : std::optional(changed);
    if (e.tags) {
        const std::string description = s.bext ? BextData(*s.bext).description : std::string();
        const std::optional<std::string> note = s.ixml ? NativeAnalyzer::parseIXML(*s.ixml).note : std::nullopt;
        const FileTags tags = FileTags::parse(description, note);
        if ((e.tags->descriptionWritten && (!s.bext || !tags.ucs)) || (e.tags->noteWritten && !tags.aiDescription))
            return changed;
    }
    return std::nullopt;
}

// Removes what stands at path when it is still the file of that identity.
bool removeIfSame(const std::string& path, const FilingLog::Identity& identity) {
    const Standing now = standing(path, identity.tagsHash.has_value());
    if (now.kind != Standing::file || now.identity != identity) return true;
    if (::unlink(path.c_str()) != 0) return false;
    fsyncFolder(fs::path(path).parent_path().string());
    return true;
}

} // namespace

std::string sanitize(std::string_view s) {
    std::string kept;
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const size_t n = decodeScalar(s, i, cp);
        if (n == 0) { ++i; continue; }
        if (cp == '_' || cp == '-' || cp == ' ' || unicode::isLetterMarkOrNumber(cp)) kept.append(s.substr(i, n));
        i += n;
    }
    const size_t first = kept.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    kept = kept.substr(first, kept.find_last_not_of(' ') - first + 1);
    for (char& c : kept)
        if (c == ' ') c = '-';
    return kept;
}

MoveResult moveNoReplace(const std::string& from, const std::string& to, std::string& error, bool forceCopy) {
    if (!forceCopy && !seams::copyAlways) {
        if (renameNoReplace(from, to) == 0) {
            fsyncFolder(fs::path(to).parent_path().string());
            return MoveResult::moved;
        }
        if (errno == EEXIST) return MoveResult::targetExists;
        if (errno != EXDEV) {
            error = moveFailure(from, to, errno);
            return MoveResult::failed;
        }
    }
    return copyThenRemove(from, to, error);
}

namespace {

// Where a filing puts a file: the library folder of the candidate, and the file name without and
// with its extension. Numbered names (name-2.ext, …) follow when that one is taken.
struct Destination {
    fs::path folder;
    std::string name;
    std::string dotExt;
    fs::path numbered(long n) const { return folder / (n == 1 ? name + dotExt : name + "-" + std::to_string(n) + dotExt); }
};

Destination destinationOf(const fs::path& source, const UCSCandidate& candidate, bool keepOriginalName) {
    Destination d;
    std::string ext = source.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    d.dotExt = ext.empty() ? "" : "." + ext;
    const std::string stem = source.stem().string();

    d.name = sanitize(keepOriginalName ? stem : withoutLastExtension(candidate.suggestedName));
    if (d.name.empty()) d.name = stem;
    if (!keepOriginalName) {
        std::string creator = Settings::creatorID();
        // The creator ID is the user's own text and goes in as typed, but it must stay part of one
        // file name: a "/" would move the file into another folder.
        std::erase(creator, '/');
        std::erase(creator, '\0');
        if (!creator.empty()) d.name.append("_").append(text::asciiUpper(creator));
    }

    d.folder = fs::path(Settings::libraryRoot()) / sanitize(text::asciiUpper(candidate.category));
    if (!candidate.subcategory.empty()) d.folder /= sanitize(candidate.subcategory);
    return d;
}

} // namespace

std::string plannedPath(const std::string& path, const UCSCandidate& candidate, bool keepOriginalName) {
    const fs::path source(replaceTarget(path));
    const Destination d = destinationOf(source, candidate, keepOriginalName);
    for (long n = 1;; ++n) {
        const fs::path target = d.numbered(n);
        if (samePlace(target, source) || !existsNoFollow(target)) return target.string();
    }
}

std::variant<std::string, FilingError> file(const std::string& path, const UCSCandidate& candidate,
                                            const std::optional<UCSSuggestionResult>& suggestion,
                                            const std::optional<std::string>& quality, bool keepOriginalName,
                                            std::string* logProblem) {
    // A symbolic link is not what the user files: the file it points to is (moving a relative link
    // would leave it pointing nowhere).
    const std::string real = replaceTarget(path);
    const fs::path source(real);
    std::string ext = source.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    const Destination destination = destinationOf(source, candidate, keepOriginalName);
    const fs::path& folder = destination.folder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return FilingError{"Couldn't create the folder " + quoted(folder.string()) + ": " + ec.message()};
    removeStaleTemporaries(folder.string()); // a copy a killed move left behind

    fs::path target;
    bool moved = false;
    for (long n = 1;; ++n) {
        target = destination.numbered(n);
        if (samePlace(target, source)) break; // already filed here: only the tags are written again
        if (existsNoFollow(target)) continue;
        std::string error;
        const MoveResult result = moveNoReplace(real, target.string(), error);
        if (result == MoveResult::moved) {
            moved = true;
            break;
        }
        if (result == MoveResult::failed) return FilingError{error};
        // targetExists: another file took the name meanwhile; try the next number
    }

    FilingLog::Entry entry;
    entry.oldPath = absolutePath(source);
    entry.newPath = absolutePath(target);
    const std::string lowerExt = text::asciiLower(ext);
    const bool wav = lowerExt == "wav" || lowerExt == "bwf" || lowerExt == "bwav";
    if (wav || FormatTagWriter::writes(target.string())) {
        // All tags in one rewrite: they are written together or not at all.
        std::vector<std::pair<std::string, std::string>> parts{{"UCS", candidate.category + "/" + candidate.subcategory}};
        if (quality) parts.emplace_back("QUALITY", text::asciiUpper(*quality));
        std::optional<WavTagWriter::AINote> note;
        if (suggestion) {
            parts.emplace_back("TYPE", text::asciiUpper(suggestion->contentType));
            note = WavTagWriter::AINote{suggestion->description, suggestion->keywords};
        }
        std::string why;
        bool written;
        if (wav) {
            entry.tags.emplace();
            written = WavTagWriter::setTags(target.string(), parts, note, &why, &*entry.tags);
        } else {
            entry.formatTags.emplace();
            written = FormatTagWriter::setTags(target.string(), parts, note, &why, nullptr, &*entry.formatTags);
        }
        if (!written) {
            // A filed sound without its tags would look filed and not be: the filing is undone.
            std::string message = "Couldn't write the tags into " + quoted(target.filename().string()) + ": " + why;
            if (moved) {
                std::string error;
                if (moveNoReplace(target.string(), real, error) == MoveResult::moved)
                    message += "; the file was left where it was";
                else
                    message += "; the file stays at " + quoted(target.string()) + " (" + error + ")";
            }
            return FilingError{message};
        }
    }
    // What undo will check the path still holds.
    if (const Standing filed = standing(target.string(), entry.tags || entry.formatTags); filed.kind == Standing::file)
        entry.identity = filed.identity;
    std::string why;
    if (!FilingLog::appendFiling(entry, &why) && logProblem)
        *logProblem = "the filing could not be logged (" + why + "), so it cannot be undone";
    return target.string();
}

std::optional<std::string> lastUndoablePath() {
    const auto last = FilingLog::latest();
    if (!last || last->undone) return std::nullopt;
    return last->newPath;
}

WavTagWriter::WriteWatch keepFilingUndoable(std::string* logProblem) {
    // The filing whose file the write found as that filing (or our last write since) left it.
    struct Found {
        std::string id;
        std::string target;
        bool withTags = false;
    };
    auto found = std::make_shared<std::optional<Found>>();
    WavTagWriter::WriteWatch watch;
    watch.locked = [found](const std::string& target, int fd) {
        found->reset();
        const auto e = FilingLog::latest([&](const FilingLog::Entry& e) { return samePlace(e.newPath, target); },
                                         fs::path(target).filename().string());
        if (!e || e->undone || !e->identity) return;
        const bool withTags = e->identity->tagsHash.has_value();
        // Anyone else's change since is not ours to bless: that filing stays refused.
        if (identityOf(fd, target, withTags) == e->identity) *found = Found{e->id, target, withTags};
    };
    watch.replaced = [found, logProblem](int fd) {
        if (!*found) return;
        const auto now = identityOf(fd, (*found)->target, (*found)->withTags);
        std::string why = "the rewritten file cannot be read";
        if ((!now || !FilingLog::appendRetagged((*found)->id, *now, &why)) && logProblem)
            *logProblem = "the change could not be logged (" + why + "), so its filing can no longer be undone";
    };
    return watch;
}

std::variant<Undone, FilingError> undo(const std::optional<std::string>& newPath, std::string* logProblem) {
    std::optional<FilingLog::Entry> found;
    if (!newPath) {
        found = FilingLog::latest();
        if (!found) return FilingError{"There is no filing to undo."};
    } else {
        const fs::path wanted(absolutePath(*newPath));
        found = FilingLog::latest([&](const FilingLog::Entry& e) { return samePlace(e.newPath, wanted); },
                                  wanted.filename().string());
        if (!found) return FilingError{quoted(*newPath) + " is not where a logged filing put a file."};
    }
    const FilingLog::Entry& e = *found;
    if (e.undone)
        return FilingError{newPath ? "The filing of " + quoted(e.newPath) + " was undone already."
                                   : "The last filing, of " + quoted(fs::path(e.newPath).filename().string()) +
                                         ", was undone already."};
    const std::string& from = e.newPath;
    const std::string& to = e.oldPath;
    const bool inPlace = samePlace(from, to);
    const bool withTags = e.tags || e.formatTags;
    // The tag chunks are compared when the filing wrote tags (and recorded their hash) or, for a
    // line without identity, looked at for the filing's tags.
    const bool readTags = e.identity ? e.identity->tagsHash.has_value() : withTags;
    const std::string name = quoted(fs::path(to).filename().string());
    const std::string taken = quoted(to) + " is taken by another file; nothing was changed.";

    auto finish = [&]() -> std::variant<Undone, FilingError> {
        std::string why;
        if (!FilingLog::appendUndo(e.id, &why) && logProblem)
            *logProblem = "the undo could not be logged (" + why + "), so the log still lists the filing as standing";
        return Undone{from, to};
    };

    // An undo that was stopped after its copy took the old place: what is left is removing the filed
    // file (when it is still there, unchanged) and logging.
    if (e.undoPlaced) {
        const Standing back = standing(to, e.undoPlaced->tagsHash.has_value());
        if (back.kind == Standing::file && back.identity == *e.undoPlaced) {
            if (!inPlace && !removeIfSame(from, *e.undoSource))
                return FilingError{moveFailure(from, to, errno)};
            return finish();
        }
    }

    const Standing filed = standing(from, readTags);
    if (auto why = notTheFiledFile(filed, e)) return FilingError{*why};
    if (!inPlace && existsNoFollow(to)) return FilingError{taken};
    const std::string folder = fs::path(to).parent_path().string();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return FilingError{"Couldn't create the folder " + quoted(folder) + ": " + ec.message()};
    // Copies that a killed move or undo left behind.
    removeStaleTemporaries(folder);
    if (!inPlace) removeStaleTemporaries(fs::path(from).parent_path().string());

    // The copy with the old metadata, made beside the old path while the filed file stays as it is.
    // On one file system it starts as a second name for the file; the tag write then puts a rewritten
    // file under that name and leaves the filed one alone.
    std::string staged = folder + "/" + temporaryName(moveTempPrefix);
    if (seams::copyAlways || ::link(from.c_str(), staged.c_str()) != 0) {
        int err = 0;
        staged = copyToTemporary(from, folder, err);
        if (staged.empty()) return FilingError{moveFailure(from, to, err)};
    }
    step("staged");
    auto discard = [&](std::string message) -> std::variant<Undone, FilingError> {
        ::unlink(staged.c_str());
        return FilingError{std::move(message)};
    };
    if (withTags) {
        // The copy's temporary name has no extension: the old path's names its format.
        std::string why;
        if (e.tags ? !WavTagWriter::restoreTags(staged, *e.tags, &why)
                   : !FormatTagWriter::restoreTags(staged, *e.formatTags, &why, to))
            return discard("Couldn't put back the metadata of " + name + ": " + why + "; nothing was changed.");
    }
    step("restored");
    const Standing copy = standing(staged, withTags, to);
    if (copy.kind != Standing::file) return discard(moveFailure(from, to, copy.error ? copy.error : ENOENT));
    // From here on the log says what is being put where, so that an undo stopped at any later point
    // can be recognised and finished.
    std::string why;
    if (!FilingLog::appendUndoStarted(e.id, filed.identity, copy.identity, &why))
        return discard("Couldn't log the undo (" + why + "); nothing was changed.");
    step("logged");
    if (inPlace) {
        // Filed where it already stood: the copy replaces it in one step, provided it is still the same.
        const Standing now = standing(from, readTags);
        if (now.kind != Standing::file || now.identity != filed.identity)
            return discard(quoted(from) + " has changed since it was filed; nothing was changed.");
        if (::rename(staged.c_str(), to.c_str()) != 0) return discard(moveFailure(from, to, errno));
    } else if (renameNoReplace(staged, to) != 0) {
        const int err = errno;
        return discard(err == EEXIST ? taken : moveFailure(from, to, err));
    }
    fsyncFolder(folder);
    step("placed");
    if (!inPlace && !removeIfSame(from, filed.identity)) {
        // The filed file cannot go (its folder is write-protected): the copy goes again instead.
        const int err = errno;
        removeIfSame(to, copy.identity);
        return FilingError{moveFailure(from, to, err)};
    }
    step("removed");
    return finish();
}

} // namespace quorvel::Filer

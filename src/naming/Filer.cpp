#include "naming/Filer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "naming/FilingLog.h"
#include "naming/Settings.h"
#include "naming/UnicodeAlnum.h"
#include "platform/SafeReplace.h"
#include "platform/WriteAll.h"
#include "wavmeta/FileHandle.h"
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

// The copying road of a move: temporary sibling of `to`, same mode and times as `from`, flushed,
// linked into place without replacing, then `from` removed (undone when that fails).
MoveResult copyThenRemove(const std::string& from, const std::string& to, std::string& error) {
    const std::string folder = fs::path(to).parent_path().string();
    auto fail = [&](int err) {
        error = moveFailure(from, to, err);
        return MoveResult::failed;
    };
    FileHandle in = FileHandle::openRead(from);
    struct stat st {};
    if (!in.valid() || ::fstat(in.fd(), &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(EISDIR);

    std::string tmp = folder + "/." + fs::path(to).filename().string() + ".quorvel-XXXXXX";
    FileHandle out(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!out.valid()) return fail(errno);
    auto abandon = [&](int err) {
        out.close();
        ::unlink(tmp.c_str());
        return fail(err);
    };
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t r = ::read(in.fd(), buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        if (r == 0) break;
        if (!writeAll(out.fd(), buf.data(), size_t(r))) return abandon(errno);
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(out.fd(), st.st_mode & 07777) != 0) return abandon(errno);
    ::futimens(out.fd(), times); // best effort, as a move keeps them
    if (::fsync(out.fd()) != 0) return abandon(errno);
    if (out.close() != 0) return abandon(errno);
    if (renameNoReplace(tmp, to) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        if (err == EEXIST) return MoveResult::targetExists;
        return fail(err);
    }
    fsyncFolder(folder);
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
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
    if (!forceCopy) {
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
    if (lowerExt == "wav" || lowerExt == "bwf" || lowerExt == "bwav") {
        // All tags in one rewrite: they are written together or not at all.
        std::vector<std::pair<std::string, std::string>> parts{{"UCS", candidate.category + "/" + candidate.subcategory}};
        if (quality) parts.emplace_back("QUALITY", text::asciiUpper(*quality));
        std::optional<WavTagWriter::AINote> note;
        if (suggestion) {
            parts.emplace_back("TYPE", text::asciiUpper(suggestion->contentType));
            note = WavTagWriter::AINote{suggestion->description, suggestion->keywords};
        }
        std::string why;
        entry.tags.emplace();
        if (!WavTagWriter::setTags(target.string(), parts, note, &why, &*entry.tags)) {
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
    std::string why;
    if (!FilingLog::appendFiling(entry, &why) && logProblem)
        *logProblem = "the filing could not be logged (" + why + "), so it cannot be undone";
    return target.string();
}

std::optional<std::string> lastUndoablePath() {
    const auto filings = FilingLog::read();
    if (filings.empty() || filings.back().undone) return std::nullopt;
    return filings.back().newPath;
}

std::variant<Undone, FilingError> undo(const std::optional<std::string>& newPath, std::string* logProblem) {
    const std::vector<FilingLog::Entry> filings = FilingLog::read();
    const FilingLog::Entry* e = nullptr;
    if (!newPath) {
        if (filings.empty()) return FilingError{"There is no filing to undo."};
        e = &filings.back();
        if (e->undone)
            return FilingError{"The last filing, of " + quoted(fs::path(e->newPath).filename().string()) +
                               ", was undone already."};
    } else {
        const fs::path wanted(absolutePath(*newPath));
        for (auto it = filings.rbegin(); it != filings.rend() && !e; ++it)
            if (samePlace(it->newPath, wanted)) e = &*it;
        if (!e) return FilingError{quoted(*newPath) + " is not where a logged filing put a file."};
        if (e->undone) return FilingError{"The filing of " + quoted(e->newPath) + " was undone already."};
    }

    const std::string& from = e->newPath;
    const std::string& to = e->oldPath;
    if (!existsNoFollow(from)) return FilingError{quoted(from) + " is no longer there; nothing was changed."};
    const bool moves = !samePlace(from, to);
    const std::string taken = quoted(to) + " is taken by another file; nothing was changed.";
    if (moves) {
        if (existsNoFollow(to)) return FilingError{taken};
        std::error_code ec;
        const fs::path folder = fs::path(to).parent_path();
        fs::create_directories(folder, ec);
        if (ec) return FilingError{"Couldn't create the folder " + quoted(folder.string()) + ": " + ec.message()};
        std::string error;
        const MoveResult result = moveNoReplace(from, to, error);
        if (result == MoveResult::targetExists) return FilingError{taken};
        if (result == MoveResult::failed) return FilingError{error};
    }
    if (e->tags) {
        std::string why;
        if (!WavTagWriter::restoreTags(to, *e->tags, &why)) {
            std::string message = "Couldn't put back the metadata of " + quoted(fs::path(to).filename().string()) + ": " + why;
            if (moves) {
                std::string error;
                if (moveNoReplace(to, from, error) == MoveResult::moved) message += "; the file was left where it was";
                else message += "; the file is at " + quoted(to) + " (" + error + ")";
            }
            return FilingError{message};
        }
    }
    std::string why;
    if (!FilingLog::appendUndo(e->id, &why) && logProblem)
        *logProblem = "the undo could not be logged (" + why + "), so the log still lists the filing as standing";
    return Undone{from, to};
}

} // namespace quorvel::Filer

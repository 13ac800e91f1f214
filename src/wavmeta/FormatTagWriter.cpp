#include "wavmeta/FormatTagWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include "platform/RewriteGuard.h"
#include "platform/SafeReplace.h"
#include "wavmeta/ByteOrder.h"
#include "wavmeta/FileHandle.h"
#include "wavmeta/TagLibFile.h"
#include "wavmeta/Text.h"

namespace quorvel::FormatTagWriter {

namespace {

using TagLib::String;

std::string errnoText(int e = errno) { return std::error_code(e, std::generic_category()).message(); }

std::string lowerExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return text::asciiLower(path.substr(dot + 1));
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

String fromUtf8(const std::string& s) { return String(s, String::UTF8); }
std::string toUtf8(const String& s) { return s.to8Bit(true); }

constexpr const char* commentKind = "COMMENT";
const String mp4Freeform = "----:com.apple.iTunes:";
const String mp4Comment = String("\251cmt", String::Latin1);

// The comment frame that holds the note: the first without a description, as other programs show it.
TagLib::ID3v2::CommentsFrame* noteFrame(TagLib::ID3v2::Tag* tag) {
    for (auto* frame : tag->frameList("COMM"))
        if (auto* c = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame); c && c->description().isEmpty()) return c;
    return nullptr;
}

// One field of ours, read or written in the file's own tag. `kind` is "UCS", "QUALITY", "TYPE" or COMMENT.
class Fields {
public:
    explicit Fields(TagLib::File* file) : file_(file) {}

    std::optional<std::string> get(const std::string& kind) const {
        using namespace TagLib;
        if (auto* mp3 = dynamic_cast<MPEG::File*>(file_)) {
            if (!mp3->hasID3v2Tag()) return std::nullopt;
            ID3v2::Tag* tag = mp3->ID3v2Tag();
            if (kind == commentKind) {
                auto* c = noteFrame(tag);
                return c ? std::optional(toUtf8(c->text())) : std::nullopt;
            }
            auto* frame = ID3v2::UserTextIdentificationFrame::find(tag, fromUtf8(kind));
            if (!frame || frame->fieldList().size() < 2) return std::nullopt;
            return toUtf8(frame->fieldList()[1]);
        }
        if (auto* xiph = xiphOf()) {
            const auto map = xiph->fieldListMap();
            const auto it = map.find(fromUtf8(kind));
            if (it == map.end() || it->second.isEmpty()) return std::nullopt;
            return toUtf8(it->second.front());
        }
        if (auto* mp4 = dynamic_cast<MP4::File*>(file_)) {
            const String key = mp4Key(kind);
            if (!mp4->hasMP4Tag() || !mp4->tag()->contains(key)) return std::nullopt;
            const StringList values = mp4->tag()->item(key).toStringList();
            if (values.isEmpty()) return std::nullopt;
            return toUtf8(values.front());
        }
        return std::nullopt;
    }

    bool set(const std::string& kind, const std::string& value) {
        using namespace TagLib;
        if (auto* mp3 = dynamic_cast<MPEG::File*>(file_)) {
            ID3v2::Tag* tag = mp3->ID3v2Tag(true);
            // UTF-8 exists from ID3v2.4 on; a v2.3 tag is kept at its version and gets UTF-16.
            const String::Type encoding = id3v2Version() == 3 ? String::UTF16 : String::UTF8;
            if (kind == commentKind) {
                auto* c = noteFrame(tag);
                if (!c) {
                    c = new ID3v2::CommentsFrame(encoding);
                    c->setLanguage("eng");
                    tag->addFrame(c);
                }
                c->setTextEncoding(encoding);
                c->setText(fromUtf8(value));
                return true;
            }
            auto* frame = ID3v2::UserTextIdentificationFrame::find(tag, fromUtf8(kind));
            if (!frame) {
                frame = new ID3v2::UserTextIdentificationFrame(encoding);
                frame->setDescription(fromUtf8(kind));
                tag->addFrame(frame);
            }
            frame->setTextEncoding(encoding);
            frame->setText(fromUtf8(value));
            return true;
        }
        if (auto* xiph = xiphOf(true)) {
            xiph->addField(fromUtf8(kind), fromUtf8(value), true);
            return true;
        }
        if (auto* mp4 = dynamic_cast<MP4::File*>(file_)) {
            if (!mp4->tag()) return false;
            mp4->tag()->setItem(mp4Key(kind), MP4::Item(StringList(fromUtf8(value))));
            return true;
        }
        return false;
    }

    // Removes the field; true when it is not there afterwards.
    bool remove(const std::string& kind) {
        using namespace TagLib;
        if (auto* mp3 = dynamic_cast<MPEG::File*>(file_)) {
            if (!mp3->hasID3v2Tag()) return true;
            ID3v2::Tag* tag = mp3->ID3v2Tag();
            if (kind == commentKind) {
                if (auto* c = noteFrame(tag)) tag->removeFrame(c);
            } else if (auto* frame = ID3v2::UserTextIdentificationFrame::find(tag, fromUtf8(kind))) {
                tag->removeFrame(frame);
            }
            return true;
        }
        if (auto* xiph = xiphOf()) {
            xiph->removeFields(fromUtf8(kind));
            return true;
        }
        if (auto* mp4 = dynamic_cast<MP4::File*>(file_)) {
            if (mp4->tag()) mp4->tag()->removeItem(mp4Key(kind));
            return true;
        }
        return dynamic_cast<FLAC::File*>(file_) != nullptr; // a FLAC file without comments has none to remove
    }

    bool save() {
        using namespace TagLib;
        if (auto* mp3 = dynamic_cast<MPEG::File*>(file_))
            // Only the ID3v2 tag changes: an ID3v1 or APE tag of the file stays as it is.
            return mp3->save(MPEG::File::ID3v2, File::StripNone,
                             id3v2Version() == 3 ? ID3v2::v3 : ID3v2::v4, File::DoNotDuplicate);
        return file_->save();
    }

    TagLib::Ogg::XiphComment* xiph() const { return xiphOf(); }

private:
    TagLib::File* file_;

    static TagLib::String mp4Key(const std::string& kind) {
        return kind == commentKind ? mp4Comment : mp4Freeform + fromUtf8(kind);
    }

    TagLib::Ogg::XiphComment* xiphOf(bool create = false) const {
        if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file_)) return flac->xiphComment(create);
        return dynamic_cast<TagLib::Ogg::XiphComment*>(file_->tag()); // Ogg Vorbis, Opus, Ogg FLAC
    }

    unsigned int id3v2Version() const {
        auto* mp3 = dynamic_cast<TagLib::MPEG::File*>(file_);
        if (!mp3 || !mp3->hasID3v2Tag()) return 4;
        return mp3->ID3v2Tag()->header()->majorVersion() == 3 ? 3 : 4;
    }
};

// What the audio stream of a file is, as TagLib sees it: a tag write must leave it alone.
struct Stream {
    int sampleRate = 0;
    int channels = 0;
    int lengthMs = 0;
    bool operator==(const Stream&) const = default;
};

std::optional<Stream> streamOf(TagLib::File* file) {
    const auto* p = file->audioProperties();
    if (!p) return std::nullopt;
    return Stream{p->sampleRate(), p->channels(), p->lengthInMilliseconds()};
}

// The number of Vorbis comments as stored: the count field of the comment header. TagLib leaves out
// a comment it cannot decode (bytes that are not UTF-8, no "="), and a save would then drop it from
// the file. Absent when the count cannot be found.
std::optional<uint32_t> storedCount(const uint8_t* p, size_t n, size_t magic) {
    if (n < magic + 4) return std::nullopt;
    const uint64_t vendor = readU32le(std::span(p, n), magic);
    if (magic + 4 + vendor + 4 > n) return std::nullopt;
    return readU32le(std::span(p, n), size_t(magic + 4 + vendor));
}

std::optional<uint32_t> storedCommentCount(TagLib::File* file, int fd) {
    using namespace TagLib;
    if (dynamic_cast<Ogg::Vorbis::File*>(file) || dynamic_cast<Ogg::Opus::File*>(file)) {
        const ByteVector packet = static_cast<Ogg::File*>(file)->packet(1);
        const size_t magic = dynamic_cast<Ogg::Vorbis::File*>(file) ? 7 : 8; // "\x03vorbis", "OpusTags"
        return storedCount(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), magic);
    }
    if (!dynamic_cast<FLAC::File*>(file)) return std::nullopt;
    // The metadata blocks after "fLaC" (and an ID3v2 tag some programs put before it).
    const FileHandle in(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    uint8_t head[10] = {};
    uint64_t at = 0;
    if (in.preadFully(head, 10, 0) != 10) return std::nullopt;
    if (std::memcmp(head, "ID3", 3) == 0)
        at = 10 + ((uint64_t(head[6] & 0x7F) << 21) | (uint64_t(head[7] & 0x7F) << 14) | (uint64_t(head[8] & 0x7F) << 7) |
                   uint64_t(head[9] & 0x7F));
    uint8_t magic[4];
    if (in.preadFully(magic, 4, at) != 4 || std::memcmp(magic, "fLaC", 4) != 0) return std::nullopt;
    at += 4;
    for (int blocks = 0; blocks < 1024; ++blocks) {
        uint8_t h[4];
        if (in.preadFully(h, 4, at) != 4) return std::nullopt;
        const uint32_t length = (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
        if ((h[0] & 0x7F) == 4) {
            std::vector<uint8_t> block(length);
            if (in.preadFully(block.data(), length, at + 4) != (long long)length) return std::nullopt;
            return storedCount(block.data(), block.size(), 0);
        }
        if (h[0] & 0x80) return std::nullopt; // the last block
        at += 4 + length;
    }
    return std::nullopt;
}

// Copies all of `from` into `to` (both at their starts).
std::string copyAll(int from, int to) {
    off_t in = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, &in, to, nullptr, 1 << 24, 0);
        if (n == 0) return {};
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errnoText();
        break; // copy by hand from where it stopped
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), in);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoText();
        if (n == 0) return {};
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errnoText();
            done += w;
        }
        in += n;
    }
}

} // namespace

} // namespace quorvel::FormatTagWriter

namespace quorvel {
std::optional<std::string> ownField(TagLib::File* file, const std::string& kind) {
    return FormatTagWriter::Fields(file).get(kind);
}
} // namespace quorvel

namespace quorvel::FormatTagWriter {

bool writes(const std::string& path) {
    const std::string ext = lowerExtensionOf(path);
    const std::string family = tagFamily(ext);
    return family == "mpeg" || family == "flac" || family == "ogg" || family == "mp4";
}

namespace {

bool knownKind(const std::string& kind) { return kind == "UCS" || kind == "QUALITY" || kind == "TYPE"; }

// The fields a rewrite sets, in order: each kind with its value, or absent to remove it.
using Plan = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The safe rewrite both writes share: under the lock, `plan` looks at the file as it stands and says
// what to set (or fails with the reason); the copy gets exactly that, is read back, and takes the
// file's place. `ext` names the format.
bool rewrite(const std::string& path, const std::string& ext,
             const std::function<std::optional<Plan>(Fields& original, std::string& why)>& plan,
             std::string* failure, const WavTagWriter::WriteWatch* watch) {
    auto fail = [failure](std::string why) {
        if (failure) *failure = std::move(why);
        return false;
    };
    // Locked before the first read, so that no other rewrite can come between reading and replacing.
    const std::string target = replaceTarget(path);
    std::string why;
    const auto lock = RewriteLock::acquire(target, &why);
    if (!lock) return fail(why);
    if (watch && watch->locked) watch->locked(target, lock->fd());

    std::optional<Stream> stream;
    std::optional<Plan> expected;
    {
        const auto original = TagLibFile::open(lock->fd(), ext, true, &why);
        if (!original) return fail(why);
        stream = streamOf(original->file.get());
        // TagLib takes almost any bytes for an MP3 with a tag still to be added; a file without a
        // stream it can measure is not one whose tags we change.
        if (!stream || stream->sampleRate <= 0 || stream->channels <= 0)
            return fail("no audio stream found (not a valid ." + ext + " file)");
        Fields fields(original->file.get());
        if (auto* xiph = fields.xiph()) {
            const auto stored = storedCommentCount(original->file.get(), lock->fd());
            if (stored && *stored > xiph->fieldCount() + xiph->pictureList().size())
                return fail("some of the file's comments are not readable text, and rewriting the tags would lose them");
        }
        expected = plan(fields, why);
        if (!expected) return fail(why);
    }

    const std::string folder = folderOf(target);
    removeStaleTemporaries(folder);
    std::string name; // empty while the copy has no name
    FileHandle copy(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!copy.valid()) {
        name = temporaryName(rewriteTempPrefix);
        copy = FileHandle(::open((folder + "/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!copy.valid()) return fail("cannot create a temporary file in " + folder + ": " + errnoText());
    }
    (void)::flock(copy.fd(), LOCK_EX); // tells a sweep of stale temporaries that it is in use
    struct stat created {};
    if (::fstat(copy.fd(), &created) != 0) created.st_ino = 0;
    auto discard = [&](std::string reason) {
        if (!name.empty()) {
            struct stat now {};
            const std::string p = folder + "/" + name;
            if (::lstat(p.c_str(), &now) == 0 && now.st_dev == created.st_dev && now.st_ino == created.st_ino)
                ::unlink(p.c_str());
        }
        copy.close();
        return fail(std::move(reason));
    };

    if (std::string e = copyAll(lock->fd(), copy.fd()); !e.empty()) return discard("cannot copy the file: " + e);
    {
        const auto edit = TagLibFile::open(copy.fd(), ext, false, &why);
        if (!edit) return discard(why);
        Fields fields(edit->file.get());
        for (const auto& [kind, value] : *expected)
            if (!(value ? fields.set(kind, *value) : fields.remove(kind))) return discard("the file has no tag to write into");
        if (!fields.save()) return discard("the tags could not be written");
    }
    {
        // Read back from the copy as a reader will see it.
        const auto check = TagLibFile::open(copy.fd(), ext, true, &why);
        if (!check) return discard("the rewritten file cannot be read: " + why);
        if (streamOf(check->file.get()) != stream) return discard("the rewritten file's audio differs from the original");
        Fields fields(check->file.get());
        for (const auto& [kind, value] : *expected) {
            // The last value given for a kind is the one that must stand.
            std::optional<std::string> last;
            for (const auto& [k, v] : *expected)
                if (k == kind) last = v;
            if (fields.get(kind) != last) return discard("the tag " + kind + " did not read back as written");
        }
    }

    if (std::string e = safeReplaceFd(target, copy.fd(), name); !e.empty())
        return discard("cannot replace the file: " + e);
    name.clear(); // it is the file now
    if (watch && watch->replaced) watch->replaced(copy.fd()); // still locked
    if (copy.close() != 0) return fail("cannot write the file: " + errnoText());
    return true;
}

} // namespace

bool setTags(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts,
             const std::optional<WavTagWriter::AINote>& aiNote, std::string* failure,
             const WavTagWriter::WriteWatch* watch, TagSnapshot* before) {
    auto fail = [failure](std::string why) {
        if (failure) *failure = std::move(why);
        return false;
    };
    if (!writes(path)) return fail("tags are written into MP3, FLAC, M4A, Ogg and Opus files only");
    for (const auto& [kind, value] : parts)
        if (!knownKind(kind)) return fail("unknown tag \"" + kind + "\"");
    const auto plan = [&](Fields& original, std::string&) -> std::optional<Plan> {
        // The expected fields, in the order written (a later part of one kind wins, as with WAV).
        Plan expected(parts.begin(), parts.end());
        if (aiNote)
            expected.emplace_back(commentKind,
                                  WavTagWriter::noteWithAINote(original.get(commentKind).value_or(""),
                                                               aiNote->description, aiNote->keywords));
        if (before) {
            before->fields.clear();
            for (const auto& part : expected) {
                const std::string& kind = part.first;
                const bool seen = std::any_of(before->fields.begin(), before->fields.end(),
                                              [&](const auto& f) { return f.first == kind; });
                if (!seen) before->fields.emplace_back(kind, original.get(kind));
            }
        }
        return expected;
    };
    return rewrite(path, lowerExtensionOf(path), plan, failure, watch);
}

bool restoreTags(const std::string& path, const TagSnapshot& before, std::string* failure, const std::string& formatOf) {
    auto fail = [failure](std::string why) {
        if (failure) *failure = std::move(why);
        return false;
    };
    const std::string named = formatOf.empty() ? path : formatOf;
    if (!writes(named)) return fail("tags are written into MP3, FLAC, M4A, Ogg and Opus files only");
    for (const auto& [kind, value] : before.fields)
        if (!knownKind(kind) && kind != commentKind) return fail("unknown tag \"" + kind + "\"");
    if (before.fields.empty()) return true;
    const auto plan = [&](Fields&, std::string&) -> std::optional<Plan> { return before.fields; };
    return rewrite(path, lowerExtensionOf(named), plan, failure, nullptr);
}

} // namespace quorvel::FormatTagWriter

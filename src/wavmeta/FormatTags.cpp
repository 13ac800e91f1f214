/*
 * Reads a file's tags through TagLib into a FormatTags. read picks a tag family by the lower-case
 * extension, opens the path as a regular file and passes its descriptor to TagLibFile::open, which
 * builds the TagLib file type of that family. Each tag container the file holds is walked twice:
 * by a collect function into a Collector that fills `fields` within the size limits, and by
 * mergeProperties into one PropertyMap in which the first tag holding a name wins. derive turns
 * that map into title, description, keywords and vendor facts, and the system's own fields are
 * read apart through ownField.
 */
#include "wavmeta/FormatTags.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <taglib/aifffile.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "platform/RegularFile.h"
#include "wavmeta/FileHandle.h"
#include "wavmeta/TagLibFile.h"
#include "wavmeta/Text.h"

namespace quorvel {

namespace {

// TagLib reports what it finds odd in a file on stderr; a file's oddities are ours to report.
class QuietTagLib : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

// The listener is installed once per process through call_once, so threads opening their first
// files at the same time do not race; being static, it stays alive as long as TagLib can call it.
void quietTagLib() {
    static std::once_flag once;
    static QuietTagLib listener;
    std::call_once(once, [] { TagLib::setDebugListener(&listener); });
}

// Empty when there is no dot, when the last dot lies in a folder name, or when the name ends in a
// dot: "/a.b/file" gives "", "/x/Song.MP3" gives "mp3".
std::string lowerExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return text::asciiLower(path.substr(dot + 1));
}

// The stream is rewound first because an earlier attempt on the same stream may have moved its
// position; a result that is not valid gives nullptr, so the caller can try the next type.
template <typename F>
std::unique_ptr<TagLib::File> tryOpen(TagLib::FileStream* stream, F make) {
    stream->seek(0);
    std::unique_ptr<TagLib::File> file = make(stream);
    if (!file || !file->isValid()) return nullptr;
    return file;
}

// UTF-8 from TagLib's text, every invalid sequence replaced (an ID3 frame may claim an encoding its
// bytes do not follow) and cut to maxValueBytes.
std::string utf8(const TagLib::String& s) {
    // The bytes are cut at maxValueBytes before decoding, so a cut through a multi-byte sequence
    // is handled by the lossy decoder like any other invalid sequence.
    const std::string bytes = s.to8Bit(true);
    const size_t n = std::min(bytes.size(), FormatTags::maxValueBytes);
    return text::decodeUtf8Lossy({reinterpret_cast<const uint8_t*>(bytes.data()), n});
}

// Raw bytes such as frame ids and atom names are read as Latin-1, one character per byte, so byte
// 0xA9 becomes "©".
std::string utf8(const TagLib::ByteVector& v) { return utf8(TagLib::String(v, TagLib::String::Latin1)); }

// Collects fields under the limits of FormatTags.
class Collector {
public:
    explicit Collector(FormatTags& tags) : tags_(tags) {}

    // Checks in order: empty values are skipped without marking truncated; a value cut at
    // maxValueBytes is kept but marks truncated; the running total counts each name once plus
    // every value kept; a new name past maxNames and an extra value past maxValuesPerName are
    // dropped. Example: with 1,048,500 bytes counted, a 100-byte value under "TITLE" gives
    // 1,048,605 > 1,048,576 and is dropped.
    void add(const std::string& name, const TagLib::String& value) {
        if (value.isEmpty()) return;
        const std::string v = utf8(value);
        if (v.size() >= FormatTags::maxValueBytes) tags_.truncated = true; // cut at maxValueBytes
        if (total_ + name.size() + v.size() > FormatTags::maxTotalBytes) {
            tags_.truncated = true;
            return;
        }
        auto it = tags_.fields.find(name);
        if (it == tags_.fields.end()) {
            if (tags_.fields.size() >= FormatTags::maxNames) {
                tags_.truncated = true;
                return;
            }
            it = tags_.fields.emplace(name, std::vector<std::string>{}).first;
            total_ += name.size();
        }
        if (it->second.size() >= FormatTags::maxValuesPerName) {
            tags_.truncated = true;
            return;
        }
        total_ += v.size();
        it->second.push_back(v);
    }

    void add(const std::string& name, const TagLib::StringList& values) {
        for (const auto& v : values) add(name, v);
    }

private:
    FormatTags& tags_;
    // Bytes of names and values kept so far, checked against maxTotalBytes.
    size_t total_ = 0;
};

// Keys: TXXX and WXXX get their description appended ("TXXX:UCS"), COMM gets "COMM:description" or
// plain "COMM" when the description is empty. The casts are tried in this order because in TagLib
// the user text frame derives from the text frame and the user URL frame from the URL frame; the
// subclass is tested first so it is keyed by its description.
void collectID3v2(Collector& c, const TagLib::ID3v2::Tag* tag) {
    if (!tag) return;
    for (const TagLib::ID3v2::Frame* frame : tag->frameList()) {
        const std::string id = utf8(frame->frameID());
        if (auto* txxx = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
            TagLib::StringList values = txxx->fieldList();
            if (!values.isEmpty()) values.erase(values.begin()); // the first field is the description
            c.add("TXXX:" + utf8(txxx->description()), values);
        } else if (auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
            c.add(id, text->fieldList());
        } else if (auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame)) {
            const std::string d = utf8(comment->description());
            c.add(d.empty() ? id : id + ":" + d, comment->text());
        } else if (auto* lyrics = dynamic_cast<const TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frame)) {
            c.add(id, lyrics->text());
        } else if (auto* url = dynamic_cast<const TagLib::ID3v2::UserUrlLinkFrame*>(frame)) {
            c.add("WXXX:" + utf8(url->description()), url->url());
        } else if (auto* link = dynamic_cast<const TagLib::ID3v2::UrlLinkFrame*>(frame)) {
            c.add(id, link->url());
        }
        // Pictures, private and binary frames hold no text to show.
    }
}

void collectXiph(Collector& c, const TagLib::Ogg::XiphComment* tag) {
    if (!tag) return;
    for (const auto& [name, values] : tag->fieldListMap()) c.add(utf8(name), values);
}

// Text atoms go in as strings and cover art is skipped. Any other type goes in as its strings when
// it has any, else trkn and disk as "number/total" (the pair 3, 12 gives "3/12"), else integer
// types as one number; anything left is dropped.
void collectMP4(Collector& c, const TagLib::MP4::Tag* tag) {
    if (!tag) return;
    for (const auto& [name, item] : tag->itemMap()) {
        const std::string key = utf8(name); // "\xA9nam" arrives as Latin-1 and becomes "©nam"
        switch (item.atomDataType()) {
        case TagLib::MP4::TypeUTF8:
        case TagLib::MP4::TypeUTF16:
            c.add(key, item.toStringList());
            break;
        case TagLib::MP4::TypeJPEG:
        case TagLib::MP4::TypePNG:
        case TagLib::MP4::TypeBMP:
        case TagLib::MP4::TypeGIF:
            break;
        default:
            if (!item.toStringList().isEmpty()) c.add(key, item.toStringList());
            else if (name == "trkn" || name == "disk")
                c.add(key, TagLib::String::number(item.toIntPair().first) + "/" + TagLib::String::number(item.toIntPair().second));
            else if (item.atomDataType() == TagLib::MP4::TypeInteger || item.atomDataType() == TagLib::MP4::TypeImplicit)
                c.add(key, TagLib::String::number(item.toInt()));
            break;
        }
    }
}

void collectInfo(Collector& c, const TagLib::RIFF::Info::Tag* tag) {
    if (!tag) return;
    for (const auto& [id, value] : tag->fieldListMap()) c.add(utf8(id), value);
}

// Each empty slot is skipped by Collector::add; the "ID3v1:" prefix keeps these keys apart from an
// ID3v2 tag's in `fields`.
void collectID3v1(Collector& c, const TagLib::ID3v1::Tag* tag) {
    if (!tag) return;
    // ID3v1 has fixed slots rather than named fields; they go under the names ID3v2 gives them.
    c.add("ID3v1:TITLE", tag->title());
    c.add("ID3v1:ARTIST", tag->artist());
    c.add("ID3v1:ALBUM", tag->album());
    c.add("ID3v1:COMMENT", tag->comment());
}

// Adds the properties of `tag` that `into` does not have yet: the first tag of a file wins per name.
// A template, because TagLib's properties() is not virtual: through a TagLib::Tag* it gives only the
// basic fields.
template <typename T>
void mergeProperties(TagLib::PropertyMap& into, const T* tag) {
    if (!tag) return;
    for (const auto& [key, values] : tag->properties())
        if (!into.contains(key)) into.insert(key, values);
}

// The first value that is not blank once trimmed: ["  ", "Rain"] gives "Rain"; absent when the key
// is missing or every value is blank.
std::optional<std::string> firstValue(const TagLib::PropertyMap& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    for (const auto& v : it->second) {
        std::string s = text::trimWhitespaceAndNewlines(utf8(v));
        if (!s.empty()) return s;
    }
    return std::nullopt;
}

void derive(FormatTags& tags, const TagLib::PropertyMap& map) {
    tags.title = firstValue(map, "TITLE");

    const std::optional<std::string> comment = firstValue(map, "COMMENT");
    std::string userComment = comment.value_or("");
    // Each mark cuts the text at its first occurrence, so the result ends before whichever mark
    // comes first; "Rain on tin roof", then a mark and a note, gives "Rain on tin roof".
    if (comment) {
        // The user's text is what stands before an AI note of ours.
        for (const char* mark : {FileTags::aiMark, FileTags::legacyAIMark})
            if (const size_t at = userComment.find(mark); at != std::string::npos) userComment.resize(at);
        userComment = text::trimWhitespaceAndNewlines(userComment);
    }
    tags.description = firstValue(map, "DESCRIPTION");
    // A DESCRIPTION field always wins; the comment's text is used only without one, and a comment
    // holding nothing but an AI note adds no description.
    if (!tags.description && !userComment.empty()) tags.description = userComment;

    // Every KEYWORDS value is split at commas and then at semicolons, and blank pieces are
    // dropped: "rain, wind;thunder" gives rain, wind, thunder.
    if (const auto it = map.find("KEYWORDS"); it != map.end())
        for (const auto& value : it->second)
            for (const auto& piece : text::split(utf8(value), ",", true))
                for (const auto& word : text::split(piece, ";", true))
                    if (auto k = text::trimWhitespaceAndNewlines(word); !k.empty()) tags.keywords.push_back(std::move(k));

    // `vendor` follows this array's order whatever order the file holds the fields in.
    static const std::pair<const char*, const char*> vendorFields[] = {
        {"LIBRARY", "Library"}, {"CATEGORY", "Category"}, {"SUBCATEGORY", "Subcategory"}, {"CATID", "CatID"}};
    for (const auto& [key, label] : vendorFields)
        if (auto v = firstValue(map, key)) tags.vendor.emplace_back(label, *v);
}

} // namespace

// Empty for an extension whose tags are not read; readsExtension and TagLibFile::open both rely on
// this one table, so they agree on every extension.
std::string tagFamily(const std::string& ext) {
    if (ext == "mp3") return "mpeg";
    if (ext == "flac") return "flac";
    if (ext == "ogg" || ext == "oga" || ext == "opus") return "ogg";
    if (ext == "m4a" || ext == "mp4" || ext == "aac" || ext == "alac") return "mp4";
    if (ext == "wav" || ext == "bwf" || ext == "bwav") return "wav";
    if (ext == "aif" || ext == "aiff" || ext == "aifc") return "aiff";
    return {};
}

std::unique_ptr<TagLibFile> TagLibFile::open(int fd, const std::string& ext, bool readOnly, std::string* why) {
    quietTagLib();
    auto fail = [why](std::string reason) -> std::unique_ptr<TagLibFile> {
        if (why) *why = std::move(reason);
        return nullptr;
    };
    const std::string family = tagFamily(ext);
    if (family.empty()) return fail("no tags are read from ." + ext + " files");
    // FileStream takes the duplicate and closes it with the stream, leaving the caller's
    // descriptor for the caller to close; close-on-exec keeps the duplicate out of child
    // processes.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(std::strerror(errno));
    auto opened = std::make_unique<TagLibFile>();
    opened->stream = std::make_unique<TagLib::FileStream>(copy, readOnly); // closes `copy`
    // On this return `opened` is destroyed with its stream, which closes the duplicate.
    if (!opened->stream->isOpen()) return fail("the file cannot be opened");
    TagLib::FileStream* s = opened->stream.get();
    using namespace TagLib;
    // MPEG and FLAC files are given the ID3v2 frame factory; the other types are built with
    // TagLib's defaults.
    auto* frames = ID3v2::FrameFactory::instance();
    if (family == "mpeg") opened->file = tryOpen(s, [&](IOStream* io) { return std::make_unique<MPEG::File>(io, frames); });
    else if (family == "flac") opened->file = tryOpen(s, [&](IOStream* io) { return std::make_unique<FLAC::File>(io, frames); });
    else if (family == "mp4") opened->file = tryOpen(s, [](IOStream* io) { return std::make_unique<MP4::File>(io); });
    else if (family == "wav") opened->file = tryOpen(s, [](IOStream* io) { return std::make_unique<RIFF::WAV::File>(io); });
    else if (family == "aiff") opened->file = tryOpen(s, [](IOStream* io) { return std::make_unique<RIFF::AIFF::File>(io); });
    else {
        // An .ogg, .oga or .opus file is taken by its content: Vorbis first, then Opus, then Ogg
        // FLAC, each on a rewound stream.
        opened->file = tryOpen(s, [](IOStream* io) { return std::make_unique<Ogg::Vorbis::File>(io); });
        if (!opened->file) opened->file = tryOpen(s, [](IOStream* io) { return std::make_unique<Ogg::Opus::File>(io); });
        if (!opened->file) opened->file = tryOpen(s, [](IOStream* io) { return std::make_unique<Ogg::FLAC::File>(io); });
    }
    if (!opened->file) return fail("its tags cannot be read (not a valid ." + ext + " file)");
    return opened;
}

bool FormatTags::readsExtension(const std::string& lowerExtension) { return !tagFamily(lowerExtension).empty(); }

std::optional<FormatTags> FormatTags::read(const std::string& path, std::string* why) {
    const std::string ext = lowerExtensionOf(path);
    if (!readsExtension(ext)) {
        if (why) *why = "no tags are read from this kind of file";
        return std::nullopt;
    }
    const FileHandle fd(openRegularFile(path, why));
    if (!fd.valid()) return std::nullopt;
    const auto opened = TagLibFile::open(fd.fd(), ext, true, why);
    if (!opened) return std::nullopt;

    using namespace TagLib;
    FormatTags tags;
    Collector c(tags);
    PropertyMap properties;
    File* file = opened->file.get();
    // Each tag feeds both the raw fields and the merged properties, in the order the branches
    // below call it.
    auto both = [&](auto* tag, auto collect) {
        collect(c, tag);
        mergeProperties(properties, tag);
    };
    // That order sets which tag wins a property: ID3v2 over ID3v1 in MP3, the Vorbis comment over
    // ID3v2 in FLAC, ID3v2 over INFO in WAV.
    if (auto* mp3 = dynamic_cast<MPEG::File*>(file)) {
        if (mp3->hasID3v2Tag()) both(mp3->ID3v2Tag(), collectID3v2);
        if (mp3->hasID3v1Tag()) both(mp3->ID3v1Tag(), collectID3v1);
    } else if (auto* flac = dynamic_cast<FLAC::File*>(file)) {
        if (flac->hasXiphComment()) both(flac->xiphComment(), collectXiph);
        if (flac->hasID3v2Tag()) both(flac->ID3v2Tag(), collectID3v2);
    } else if (auto* mp4 = dynamic_cast<MP4::File*>(file)) {
        if (mp4->hasMP4Tag()) both(mp4->tag(), collectMP4);
    } else if (auto* wav = dynamic_cast<RIFF::WAV::File*>(file)) {
        if (wav->hasID3v2Tag()) both(wav->ID3v2Tag(), collectID3v2);
        if (wav->hasInfoTag()) both(wav->InfoTag(), collectInfo);
    } else if (auto* aiff = dynamic_cast<RIFF::AIFF::File*>(file)) {
        if (aiff->hasID3v2Tag()) both(aiff->tag(), collectID3v2);
    } else if (auto* xiph = dynamic_cast<Ogg::XiphComment*>(file->tag())) {
        both(xiph, collectXiph);
    }
    // Only the merged properties feed derive; `fields` is for display and does not change the
    // derived members.
    derive(tags, properties);

    // The system's own tags exactly where the tag writer puts them, whatever else the file holds.
    auto own = [&](const char* kind) {
        std::optional<std::string> v = ownField(file, kind);
        // A value is cut to maxValueBytes, decoded with every invalid sequence replaced and
        // trimmed; a blank one counts as absent.
        if (v) *v = text::trimWhitespaceAndNewlines(text::decodeUtf8Lossy({reinterpret_cast<const uint8_t*>(v->data()), std::min(v->size(), maxValueBytes)}));
        return v && !v->empty() ? v : std::nullopt;
    };
    tags.own.ucs = own("UCS");
    // QUALITY and TYPE are lower-cased so they compare regardless of case; UCS is kept as written.
    if (auto q = own("QUALITY")) tags.own.quality = text::asciiLower(*q);
    if (auto t = own("TYPE")) tags.own.contentType = text::asciiLower(*t);
    if (auto note = own("COMMENT")) {
        // Only the comment is parsed, and only its AI description and keywords are taken from the
        // result.
        const FileTags parsed = FileTags::parse({}, note);
        tags.own.aiDescription = parsed.aiDescription;
        tags.own.keywords = parsed.keywords;
    }
    return tags;
}

} // namespace quorvel

#include "export/CopyMetadata.h"

#include <taglib/aifffile.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/NativeAnalyzer.h"
#include "export/Exporter.h"
#include "platform/AudioFile.h"
#include "wavmeta/BextData.h"
#include "wavmeta/FileTags.h"
#include "wavmeta/FlacForeign.h"
#include "wavmeta/IXMLTimestamp.h"
#include "wavmeta/RIFF.h"
#include "wavmeta/Text.h"

namespace quorvel::CopyMetadata {

namespace {

enum class Container { wav, flac, aiff, m4a, other };

std::string lowerExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? std::string() : text::asciiLower(name.substr(dot + 1));
}

Container containerOf(const std::string& ext) {
    if (ext == "wav" || ext == "bwf" || ext == "bwav") return Container::wav;
    if (ext == "flac") return Container::flac;
    if (ext == "aif" || ext == "aiff" || ext == "aifc") return Container::aiff;
    if (ext == "m4a" || ext == "mp4" || ext == "m4b") return Container::m4a;
    return Container::other;
}

const ChunkCarry::HeldChunk* find(const std::vector<ChunkCarry::HeldChunk>& chunks, const char* lowerId) {
    for (const auto& c : chunks)
        if (text::asciiLower(c.id) == lowerId) return &c;
    return nullptr;
}

std::optional<Bytes> dataOf(const std::vector<ChunkCarry::HeldChunk>& chunks, const char* lowerId) {
    const auto* c = find(chunks, lowerId);
    return c ? std::optional<Bytes>(c->data) : std::nullopt;
}

// The text of a fixed-width bext field up to its first zero byte, trimmed.
std::string fixedText(const Bytes& record, size_t offset, size_t width) {
    if (record.size() < offset + width) return {};
    const uint8_t* b = record.data() + offset;
    return text::trimWhitespaceAndNewlines(text::decodeUtf8Lossy({b, size_t(std::find(b, b + width, 0) - b)}));
}

// The iXML document as text: up to its first zero byte, invalid UTF-8 replaced.
std::string documentText(const Bytes& ixml) {
    return text::decodeUtf8Lossy({ixml.data(), size_t(std::find(ixml.begin(), ixml.end(), 0) - ixml.begin())});
}

// A value of the LIST/INFO chunk (INAM, IART, ICOP, …), bounded by the chunk and trimmed.
std::string infoValue(const std::optional<Bytes>& list, const char* id) {
    if (!list || list->size() < 4 || std::memcmp(list->data(), "INFO", 4) != 0) return {};
    for (size_t at = 4; at + 8 <= list->size();) {
        const uint64_t size = readU32le(*list, at + 4);
        if (size > list->size() - at - 8) return {};
        if (std::memcmp(list->data() + at, id, 4) == 0) {
            const uint8_t* b = list->data() + at + 8;
            return text::trimWhitespaceAndNewlines(text::decodeUtf8Lossy({b, size_t(std::find(b, b + size, 0) - b)}));
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

std::string valueOf(const Fields& fields, const std::string& name) {
    for (const auto& [n, v] : fields)
        if (n == name) return v;
    return {};
}

TagLib::String utf8(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

TagLib::PropertyMap properties(const Fields& fields) {
    TagLib::PropertyMap map;
    for (const auto& [name, value] : fields) map.replace(utf8(name), TagLib::StringList(utf8(value)));
    return map;
}

// AIFF's own text chunks, which TagLib's AIFF class writes for its ID3 chunk only.
class AiffFile : public TagLib::RIFF::AIFF::File {
public:
    using TagLib::RIFF::AIFF::File::File;
    void setText(const char* id, const std::string& value) {
        if (!value.empty()) setChunkData(TagLib::ByteVector(id, 4), TagLib::ByteVector(value.data(), unsigned(value.size())));
    }
};

// KSDATAFORMAT_SUBTYPE_PCM, the subtype of integer PCM in an extensible fmt chunk.
const Bytes& pcmSubtype() {
    static const Bytes guid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    return guid;
}

bool intoFlac(const std::string& copy, const std::optional<Bytes>& fmt, const std::vector<ChunkCarry::HeldChunk>& chunks,
              const Fields& fields, std::vector<std::string>* notes, std::string* failure) {
    auto written = AudioFileReader::open(copy);
    if (!written) {
        *failure = "the copy could not be read back";
        return false;
    }
    const int bits = written->fileFormat().pcmBitDepth.value_or(24);
    FlacForeign::Riff riff;
    riff.fmt = FlacForeign::fmtChunk(written->channelCount(), int(std::lround(written->sampleRate())), bits);
    // The source's own fmt chunk when it describes the same integer PCM (its channel mask, its
    // extensible or plain form), so the WAV given back is the source's in form too.
    const auto sameAs = [&riff](const Bytes& f) {
        if (f.size() < 16 || readU16le(f, 2) != readU16le(riff.fmt, 2) || readU32le(f, 4) != readU32le(riff.fmt, 4) ||
            readU16le(f, 12) != readU16le(riff.fmt, 12) || readU16le(f, 14) != readU16le(riff.fmt, 14))
            return false;
        const uint16_t tag = readU16le(f, 0);
        return tag == 1 || (tag == 0xFFFE && f.size() >= 40 && std::equal(f.begin() + 24, f.begin() + 40, pcmSubtype().begin()));
    };
    if (fmt && sameAs(*fmt))
        riff.fmt = *fmt;
    riff.dataSize = uint64_t(written->length()) * uint64_t(written->channelCount()) * uint64_t((bits + 7) / 8);
    for (const auto& c : chunks) (c.afterData ? riff.after : riff.before).push_back({c.id, c.data});
    written.reset();
    // Audio past 4 GiB has no RIFF form to keep the chunks in: the comments still go in.
    if (!FlacForeign::fitsRiff(riff)) {
        if (notes) notes->push_back("The audio is too long to keep the WAV chunks in the FLAC copy; its tags are kept");
        return FlacForeign::write(copy, std::nullopt, fields, failure);
    }
    return FlacForeign::write(copy, riff, fields, failure);
}

bool intoAiff(const std::string& copy, const std::vector<ChunkCarry::HeldChunk>& chunks, const Fields& fields,
              std::string* failure) {
    const auto list = dataOf(chunks, "list");
    AiffFile f(copy.c_str(), /*readProperties=*/false);
    if (!f.isValid()) {
        *failure = "the AIFF copy could not be opened for its tags";
        return false;
    }
    f.tag()->setProperties(properties(fields));
    if (!f.save()) {
        *failure = "the AIFF copy's ID3 chunk could not be written";
        return false;
    }
    const std::string title = infoValue(list, "INAM");
    f.setText("NAME", title.empty() ? valueOf(fields, "DESCRIPTION") : title);
    const std::string author = valueOf(fields, "ORIGINATOR");
    f.setText("AUTH", author.empty() ? infoValue(list, "IART") : author);
    f.setText("ANNO", valueOf(fields, "DESCRIPTION"));
    f.setText("(c) ", infoValue(list, "ICOP"));
    return true;
}

bool intoM4a(const std::string& copy, const std::optional<Bytes>& ixml, const Fields& fields, std::string* failure) {
    TagLib::MP4::File f(copy.c_str(), /*readProperties=*/false);
    if (!f.isValid()) {
        *failure = "the M4A copy could not be opened for its tags";
        return false;
    }
    TagLib::MP4::Tag* tag = f.tag();
    // COMMENT and DATE have atoms of their own (©cmt, ©day); the others go into free-form atoms of
    // the iTunes mean, where ffprobe, mediainfo and most players find them.
    for (const auto& [name, value] : fields) {
        if (name == "COMMENT") tag->setItem("\251cmt", TagLib::StringList(utf8(value)));
        else if (name == "DATE") tag->setItem("\251day", TagLib::StringList(utf8(value)));
        else tag->setItem("----:com.apple.iTunes:" + utf8(name), TagLib::StringList(utf8(value)));
    }
    if (const std::string desc = valueOf(fields, "DESCRIPTION"); !desc.empty())
        tag->setItem("desc", TagLib::StringList(utf8(desc)));
    if (ixml) tag->setItem("----:com.apple.iTunes:iXML", TagLib::StringList(utf8(documentText(*ixml))));
    if (!f.save()) {
        *failure = "the M4A copy's tags could not be written";
        return false;
    }
    return true;
}

// The tags of a source that is not WAVE (ID3v2 frames with TXXX, Vorbis comments, MP4 atoms) in the
// copy, under the names TagLib gives them in every format; what the source's format stores beyond
// them (pictures, for one) is not carried. A source whose tags TagLib cannot read has none to carry.
bool carryTags(const std::string& source, const std::string& copy, std::string* failure) {
    TagLib::FileRef in(source.c_str(), /*readAudioProperties=*/false);
    if (in.isNull()) return true;
    const TagLib::PropertyMap tags = in.file()->properties();
    if (tags.isEmpty()) return true;
    TagLib::FileRef out(copy.c_str(), /*readAudioProperties=*/false);
    if (out.isNull()) {
        *failure = "the copy could not be opened for its tags";
        return false;
    }
    const TagLib::PropertyMap rest = out.file()->setProperties(tags);
    // TagLib's MP4 tag takes only the names it has atoms for; the others go into free-form atoms.
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(out.file()); mp4 && mp4->tag())
        for (const auto& [name, values] : rest) mp4->tag()->setItem("----:com.apple.iTunes:" + name, values);
    if (!out.file()->save()) {
        *failure = "the copy's tags could not be written";
        return false;
    }
    return true;
}

// The chunks kept in the riff blocks of the FLAC file at source, as a copy of [startFrame, endFrame)
// carries them: what counts positions moved as ChunkCarry moves it in a WAV. `fmt` receives its fmt
// chunk. An empty list when it keeps none or they cannot be read.
std::optional<std::vector<ChunkCarry::HeldChunk>> fromFlac(const std::string& source, int64_t startFrame,
                                                           int64_t endFrame, double sampleRate,
                                                           const ChunkCarry::BextEdit& editBext,
                                                           std::optional<Bytes>& fmt, std::string* failure) {
    std::vector<ChunkCarry::HeldChunk> out;
    auto kept = FlacForeign::read(source, nullptr);
    if (!kept) return out;
    for (FlacForeign::Chunk& c : *kept) {
        const std::string id = text::asciiLower(c.id);
        if (id == "fmt ") fmt = c.data;
        if (ChunkCarry::isAudioChunk(c.id)) continue;
        std::optional<Bytes> data = std::move(c.data);
        if (id == "bext") {
            if (data->size() >= BextData::timeReferenceOffset + 8)
                data = BextData::withTimeReference(*data, BextData(*data).timeReference + uint64_t(startFrame));
            if (editBext) {
                std::string why;
                data = editBext(std::move(*data), &why);
                if (!data) {
                    *failure = why;
                    return std::nullopt;
                }
            }
        } else if (id == "ixml") {
            data = IXMLTimestamp::forCut(*data, uint64_t(startFrame), sampleRate);
        } else if (id == "cue ") {
            data = ChunkCarry::cueForCut(*data, startFrame, endFrame);
        } else if (id == "smpl") {
            data = ChunkCarry::smplForCut(*data, startFrame, endFrame);
        }
        if (data) out.push_back({id == "ixml" ? std::string("iXML") : c.id, std::move(*data), c.afterData});
    }
    return out;
}

} // namespace

Fields fields(const std::optional<Bytes>& bext, const std::optional<Bytes>& ixml) {
    Fields out;
    auto add = [&out](const char* name, const std::string& value) {
        if (!value.empty()) out.emplace_back(name, value);
    };
    std::optional<std::string> note;
    if (ixml) note = NativeAnalyzer::parseIXML(*ixml).note;
    std::string description;
    if (bext) {
        const BextData record(*bext);
        description = record.description;
        std::vector<std::string> free;
        for (const std::string& part : FileTags::descriptionParts(record.description))
            if (!part.starts_with("UCS:") && !part.starts_with("QUALITY:") && !part.starts_with("TYPE:"))
                free.push_back(part);
        add("DESCRIPTION", text::join(free, FileTags::partSeparator));
        add("ORIGINATOR", record.originator);
        add("DATE", fixedText(*bext, 320, 10));
        if (bext->size() >= BextData::timeReferenceOffset + 8) add("TIME_REFERENCE", std::to_string(record.timeReference));
    }
    const FileTags tags = FileTags::parse(description, note);
    add("UCS", tags.ucs.value_or(""));
    add("QUALITY", text::asciiUpper(tags.quality.value_or("")));
    add("TYPE", text::asciiUpper(tags.contentType.value_or("")));
    if (note) add("COMMENT", text::trimWhitespaceAndNewlines(*note));
    return out;
}

bool write(const std::string& source, const std::string& copy, int64_t startFrame, int64_t endFrame,
           double sampleRate, const ChunkCarry::BextEdit& editBext, std::vector<std::string>* notes,
           std::string* failure) {
    const Container container = containerOf(lowerExtension(copy));
    if (container == Container::wav || container == Container::other) return true;
    std::vector<std::string> leftOut;
    std::optional<std::vector<ChunkCarry::HeldChunk>> chunks;
    std::optional<Bytes> fmt;
    if (RIFF::scanWave(source)) {
        const uint64_t limit = container == Container::flac ? FlacForeign::maxChunkSize : NativeAnalyzer::metadataChunkLimit;
        chunks = ChunkCarry::held(source, startFrame, endFrame, sampleRate, limit, &leftOut, failure, editBext);
        if (!chunks) return false;
        fmt = RIFF::read(source, "fmt ", 4096);
    } else {
        if (!carryTags(source, copy, failure)) return false;
        // A FLAC that keeps a WAV's chunks: they follow the cut as in a WAV. Damaged riff blocks
        // are not carried (the source shows no such metadata either).
        if (lowerExtension(source) != "flac") return true;
        chunks = fromFlac(source, startFrame, endFrame, sampleRate, editBext, fmt, failure);
        if (!chunks) return false;
    }
    if (chunks->empty()) return true;
    const auto ixml = dataOf(*chunks, "ixml");
    const Fields f = fields(dataOf(*chunks, "bext"), ixml);
    switch (container) {
    case Container::flac:
        if (!intoFlac(copy, fmt, *chunks, f, notes, failure)) return false;
        if (notes)
            for (const auto& id : leftOut) notes->push_back("The \"" + id + "\" chunk is too large for a FLAC copy and was left out");
        return true;
    case Container::aiff: return intoAiff(copy, *chunks, f, failure);
    case Container::m4a: return intoM4a(copy, ixml, f, failure);
    default: return true;
    }
}

std::string uncarried(const std::string& source, ExportFormat format) {
    const Container container = containerOf(Exporter::outputExtension(source, format));
    if (container == Container::wav || container == Container::other) return {};
    const auto wave = RIFF::scanWave(source);
    if (!wave) return {};
    std::vector<std::string> lost;
    auto add = [&lost](std::string what) {
        if (std::find(lost.begin(), lost.end(), what) == lost.end()) lost.push_back(std::move(what));
    };
    for (const RIFF::ChunkInfo& c : wave->chunks) {
        const std::string id = text::asciiLower(c.id);
        if (ChunkCarry::isAudioChunk(c.id)) continue;
        if (container == Container::flac) {
            if (c.size > FlacForeign::maxChunkSize) add("the \"" + c.id + "\" chunk, which is too large");
            continue;
        }
        if (id == "bext") {
            // Its text fields and time reference become tags; the rest of the record has no place.
            if (const auto record = RIFF::read(source, "bext", NativeAnalyzer::metadataChunkLimit);
                record && (BextData::carriesLoudness(*record) || !BextData::codingHistory(*record).empty()))
                add("the bext loudness and coding history");
        } else if (id == "ixml") {
            if (container == Container::aiff) add("the iXML document (track names, scene, take)");
        } else if (id == "cue ") {
            add("the cue markers");
        } else if (id == "smpl") {
            add("the sampler loops");
        } else if (id == "list") {
            if (container == Container::m4a) add("the RIFF INFO list");
        } else {
            add("the \"" + c.id + "\" chunk");
        }
    }
    if (lost.empty()) return {};
    std::string list;
    for (size_t i = 0; i < lost.size(); ++i)
        list += (i == 0 ? "" : i + 1 == lost.size() ? " and " : ", ") + lost[i];
    const char* name = container == Container::flac ? "FLAC" : container == Container::aiff ? "AIFF" : "M4A";
    return std::string(name) + " can't hold " + list + (lost.size() == 1 ? ": it won't" : ": they won't") +
           " be in the copy";
}

} // namespace quorvel::CopyMetadata

#include "analysis/NativeAnalyzer.h"

#include <expat.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <vector>

#include "platform/AudioFile.h"
#include "wavmeta/BextData.h"
#include "wavmeta/CueChunk.h"
#include "wavmeta/FlacForeign.h"
#include "wavmeta/FileHandle.h"
#include "wavmeta/FormatTagWriter.h"
#include "wavmeta/RIFF.h"
#include "wavmeta/Text.h"

namespace quorvel::NativeAnalyzer {

namespace {

// Commercial sources recognised in metadata or file names; the first match in this order wins.
// The library called BOOM is named in full: "boom" alone is a microphone ("boom pole", "Boom_L").
constexpr std::array<std::string_view, 18> proprietary = {
    "soundsnap", "sounddogs", "audiojungle", "pond5", "freesound", "epidemic", "artlist", "soundtrack",
    "soundbible", "zapsplat", "sonniss", "hissandaroar", "boom library", "audio network", "musicbed", "splice",
    "looperman", "sample magic"};

// The words of a text: runs of ASCII letters and digits, lower-cased; everything else separates
// ("freesound_12345_rain.wav" → freesound, 12345, rain, wav).
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += char(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// A name of the table as whole words of `words`: its words in a row ("audio network",
// "audio_network"), or written as one word ("audionetwork").
bool namesSource(const std::vector<std::string>& words, std::string_view name) {
    const std::vector<std::string> parts = wordsOf(name);
    std::string joined;
    for (const auto& p : parts) joined += p;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == joined) return true;
        if (parts.size() > 1 && i + parts.size() <= words.size() &&
            std::equal(parts.begin(), parts.end(), words.begin() + long(i)))
            return true;
    }
    return false;
}

// Collects iXML facts from parser events.
struct IXMLParser {
    std::vector<std::string> stack; // upper-cased open element names, outermost first
    std::string text;               // character data since the last start or end
    std::map<std::string, std::string> values;
    std::vector<IxmlTrack> tracks;
    std::optional<IxmlTrack> currentTrack;

    void start(const char* name) {
        std::string upper = text::asciiUpper(name);
        stack.push_back(upper);
        text.clear();
        if (upper == "TRACK") currentTrack = IxmlTrack{};
    }

    void characters(const char* s, int len) { text.append(s, size_t(len)); }

    void end(const char* name) {
        const std::string upper = text::asciiUpper(name);
        const std::string v = text::trimWhitespaceAndNewlines(text);
        if (upper == "TRACK") {
            if (currentTrack) tracks.push_back(std::move(*currentTrack));
            currentTrack.reset();
        } else if (currentTrack && !v.empty()) {
            (*currentTrack)[text::asciiLower(upper)] = v;
        } else if (stack.size() == 2 && !v.empty()) {
            values[upper] = v;
        }
        if (!stack.empty()) stack.pop_back();
        text.clear();
    }
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) { static_cast<IXMLParser*>(user)->start(name); }
void XMLCALL onEnd(void* user, const XML_Char* name) { static_cast<IXMLParser*>(user)->end(name); }
void XMLCALL onText(void* user, const XML_Char* s, int len) { static_cast<IXMLParser*>(user)->characters(s, len); }

std::optional<std::string> value(const std::map<std::string, std::string>& values, const char* key) {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

std::string lowerExtension(const std::string& name) {
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return {};
    return text::asciiLower(name.substr(dot + 1));
}

std::string lastPathComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool emptyOrAbsent(const std::optional<std::string>& s) { return !s || s->empty(); }

// The data of the first chunk whose id is `lowerId` ignoring case, as RIFF::read gives it: absent when
// there is none, it is larger than maxBytes, or reading fails.
std::optional<Bytes> readChunk(const std::string& path, const std::vector<RIFF::ChunkInfo>& chunks,
                               const std::string& lowerId, uint64_t maxBytes) {
    for (const auto& c : chunks) {
        if (text::asciiLower(c.id) != lowerId) continue;
        if (c.size > maxBytes) return std::nullopt;
        FileHandle f = FileHandle::openRead(path);
        if (!f.valid()) return std::nullopt;
        Bytes data(c.size);
        const long long n = f.preadFully(data.data(), data.size(), c.dataOffset);
        if (n < 0) return std::nullopt;
        data.resize(size_t(n));
        return data;
    }
    return std::nullopt;
}

// The cue points that lie inside the file, in time order, labelled from the first "adtl" list that
// names them.
std::vector<CuePoint> cuePoints(const std::string& path, const std::vector<RIFF::ChunkInfo>& chunks, const Bytes& cueBytes,
                                double rate, int64_t frames) {
    std::map<uint32_t, std::string> labels;
    for (const auto& c : chunks) {
        if (text::asciiLower(c.id) != "list" || c.size < 4 || c.size > metadataChunkLimit) continue;
        FileHandle f = FileHandle::openRead(path);
        if (!f.valid()) break;
        Bytes data(c.size);
        const long long n = f.preadFully(data.data(), data.size(), c.dataOffset);
        if (n < 0) continue;
        data.resize(size_t(n));
        for (auto& [id, label] : CueChunk::parseLabels(data)) labels.emplace(id, std::move(label));
    }
    std::vector<CuePoint> cues;
    if (!(rate > 0)) return cues;
    for (const CueChunk::Point& p : CueChunk::parsePoints(cueBytes)) {
        if (int64_t(p.sampleOffset) > frames) continue;
        CuePoint cue{double(p.sampleOffset) / rate, std::nullopt};
        if (auto it = labels.find(p.id); it != labels.end() && !it->second.empty()) cue.label = it->second;
        cues.push_back(std::move(cue));
    }
    std::stable_sort(cues.begin(), cues.end(), [](const CuePoint& a, const CuePoint& b) { return a.position_sec < b.position_sec; });
    return cues;
}

bool wavExtension(const std::string& ext) { return ext == "wav" || ext == "bwf" || ext == "bwav"; }

} // namespace

IxmlInfo parseIXML(std::span<const uint8_t> bytes) {
    auto zero = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    bytes = bytes.first(size_t(zero - bytes.begin()));

    // Expat loads no external entities and stops documents whose entity expansion grows out of
    // proportion to their size, so hostile input ends the parse instead of exhausting memory.
    IXMLParser handler;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser) {
        XML_SetUserData(parser, &handler);
        XML_SetElementHandler(parser, onStart, onEnd);
        XML_SetCharacterDataHandler(parser, onText);
        XML_Parse(parser, reinterpret_cast<const char*>(bytes.data()), int(std::min<size_t>(bytes.size(), INT32_MAX)), XML_TRUE);
        XML_ParserFree(parser);
    }

    IxmlInfo info;
    info.scene = value(handler.values, "SCENE");
    info.take = value(handler.values, "TAKE");
    info.note = value(handler.values, "NOTE");
    if (!handler.tracks.empty()) info.tracks = std::move(handler.tracks);
    return info;
}

std::optional<std::string> proprietarySource(std::string_view originator, std::string_view description,
                                             std::string_view fileName) {
    const std::vector<std::string> texts[] = {wordsOf(originator), wordsOf(description), wordsOf(fileName)};
    for (auto name : proprietary)
        for (const auto& words : texts)
            if (namesSource(words, name)) return std::string(name);
    return std::nullopt;
}

bool readsTags(const std::string& path) {
    return wavExtension(lowerExtension(lastPathComponent(path))) || FormatTagWriter::writes(path);
}

std::optional<std::pair<Analysis, FileTags>> metadata(const std::string& path) {
    auto reader = AudioFileReader::open(path);
    if (!reader) return std::nullopt;

    const StoredFormat fmt = reader->fileFormat(); // a copy: the reader is closed below
    const double rate = fmt.sampleRate;
    const int64_t frames = reader->length();
    const double duration = rate > 0 ? double(frames) / rate : 0.0;
    const bool endsEarly = reader->endsEarly();
    reader.reset();

    const std::string name = lastPathComponent(path);
    const std::string ext = lowerExtension(name);
    double sizeMb = 0;
    if (struct stat st {}; ::stat(path.c_str(), &st) == 0)
        sizeMb = std::round(double(st.st_size) / 1048576.0 * 100.0) / 100.0;

    AudioInfo audio;
    audio.duration_sec = duration;
    audio.sample_rate = int64_t(rate);
    audio.channels = fmt.channels;
    if (fmt.pcmBitDepth) audio.bit_depth = *fmt.pcmBitDepth;
    else if (fmt.bitsPerChannel != 0) audio.bit_depth = fmt.bitsPerChannel;
    audio.format = text::asciiUpper(ext);

    std::optional<BextData> bext;
    std::optional<IxmlInfo> ixml;
    std::optional<std::vector<CuePoint>> cues;
    if (wavExtension(ext)) {
        // One walk over the chunk headers serves both reads (ids compare ignoring case, so "iXML"
        // and "ixml" are the same lookup). RF64 files, which recorders write past 4 GB, hold the same
        // chunks.
        if (auto wave = RIFF::scanWave(path)) {
            if (auto raw = readChunk(path, wave->chunks, "bext", metadataChunkLimit)) bext = BextData(*raw);
            if (auto ixmlBytes = readChunk(path, wave->chunks, "ixml", metadataChunkLimit)) ixml = parseIXML(*ixmlBytes);
            if (auto cueBytes = readChunk(path, wave->chunks, "cue ", metadataChunkLimit))
                cues = cuePoints(path, wave->chunks, *cueBytes, rate, frames);
        }
    } else if (ext == "flac") {
        // A FLAC made from a WAV with its chunks kept (by our copies or `flac --keep-foreign-metadata`);
        // damaged riff blocks give no metadata, as a damaged chunk does in a WAV.
        if (auto chunks = FlacForeign::read(path, nullptr)) {
            for (const auto& c : *chunks) {
                const std::string id = text::asciiLower(c.id);
                if (id == "bext" && !bext && c.data.size() <= metadataChunkLimit) bext = BextData(c.data);
                if (id == "ixml" && !ixml && c.data.size() <= metadataChunkLimit) ixml = parseIXML(c.data);
            }
        }
    }

    BextInfo bextInfo;
    if (bext) {
        bextInfo.description = bext->description;
        bextInfo.originator = bext->originator;
        bextInfo.timecode = bext->timecode(rate, 25);
        bextInfo.loudness_value_lufs = bext->loudnessLUFS;
    }

    FileTags tags = FileTags::parse(bext ? bext->description : std::string(),
                                    ixml ? ixml->note : std::optional<std::string>());
    std::optional<FormatTags> formatTags = FormatTags::read(path);
    if (formatTags && formatTags->empty()) formatTags.reset();
    // Files other than WAV keep the system's own tags where the tag writer puts them for their format.
    if (formatTags && FormatTagWriter::writes(path)) tags = formatTags->own;

    const std::optional<std::string> source =
        proprietarySource(bext ? bext->originator : "", bext ? bext->description : "", name);

    FlagsInfo flags;
    flags.too_short = duration < 3.0;
    flags.very_short = duration < 0.5;
    // A file cut off before the end its own header states cannot be fully decoded either.
    flags.possibly_corrupt = frames == 0 || endsEarly;
    flags.proprietary_metadata = source.has_value();
    flags.proprietary_source = source;
    flags.no_metadata = emptyOrAbsent(bextInfo.description) && emptyOrAbsent(bextInfo.originator) &&
                        (!ixml || emptyOrAbsent(ixml->scene)) && (!ixml || emptyOrAbsent(ixml->note));
    flags.missing_timecode = !bext || bext->timeReference == 0;

    Analysis analysis;
    analysis.file = FileInfo{name, sizeMb, path};
    analysis.audio = audio;
    analysis.bext = bextInfo;
    analysis.ixmp = ixml;
    analysis.tags = std::move(formatTags);
    analysis.cues = std::move(cues);
    analysis.flags = flags;
    return std::make_pair(std::move(analysis), std::move(tags));
}

} // namespace quorvel::NativeAnalyzer

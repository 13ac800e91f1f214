// What a cut keeps of a file's metadata, or why a trim in place is refused: RF64 and BW64 sources
// keep every chunk on export and trim as RIFF ones do (read back by a parser of this file's own, by
// ffprobe and by mediainfo), a WAV is known by its content whatever its name, and a file whose metadata a trimmed
// copy cannot keep — a WAV with a chunk that can't be copied whole, AIFF, CAF or FLAC metadata — is
// left exactly as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "export/Exporter.h"
#include "platform/AudioFile.h"
#include "platform/AudioFileWriter.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// --- The independent reader ------------------------------------------------------------------------

uint32_t u32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint64_t u64(const Bytes& b, size_t at) { return u32(b, at) | uint64_t(u32(b, at + 4)) << 32; }

struct RawChunk {
    std::string id;
    Bytes data;
};
struct RawWave {
    std::string magic;
    std::vector<RawChunk> chunks;
};

// Every chunk of a RIFF or RF64 WAVE file, checking what a strict reader relies on: the file's size
// (in the header, or in ds64 for RF64), the data chunk's size from ds64 in RF64, zero pad bytes after
// odd chunks, and the last chunk ending at the end of the file.
RawWave walk(const Bytes& file) {
    RawWave w;
    if (file.size() < 12) {
        ADD_FAILURE() << "not a WAVE file";
        return w;
    }
    w.magic.assign(file.begin(), file.begin() + 4);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "WAVE");
    const bool rf64 = w.magic != "RIFF";
    if (!rf64) {
        EXPECT_EQ(u32(file, 4), file.size() - 8) << "RIFF size";
    }
    uint64_t dataSize = 0;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string id(file.begin() + long(at), file.begin() + long(at) + 4);
        uint64_t n = u32(file, at + 4);
        if (rf64 && id == "ds64") {
            EXPECT_EQ(at, 12u) << "ds64 comes first";
            EXPECT_EQ(u64(file, at + 8), file.size() - 8) << "the file's size in ds64";
            dataSize = u64(file, at + 16);
        }
        if (rf64 && id == "data") {
            EXPECT_EQ(n, 0xFFFFFFFFu);
            n = dataSize;
        }
        EXPECT_LE(at + 8 + n, file.size()) << id;
        if (at + 8 + n > file.size()) break;
        w.chunks.push_back({id, Bytes(file.begin() + long(at) + 8, file.begin() + long(at + 8 + n))});
        if (n & 1) {
            EXPECT_LT(at + 8 + n, file.size()) << id << ": no pad byte";
            if (at + 8 + n < file.size()) {
                EXPECT_EQ(file[at + 8 + n], 0);
            }
        }
        at += 8 + n + (n & 1);
    }
    EXPECT_EQ(at, file.size()) << "the chunks do not end at the end of the file";
    return w;
}

const Bytes* chunk(const RawWave& w, const std::string& id) {
    for (const auto& c : w.chunks)
        if (c.id == id) return &c.data;
    return nullptr;
}

std::vector<std::string> ids(const RawWave& w) {
    std::vector<std::string> out;
    for (const auto& c : w.chunks) out.push_back(c.id);
    return out;
}

size_t leftovers(const TempDir& dir) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir.path())) n += e.path().filename().string().starts_with(".bq");
    return n;
}

// ffprobe's value of one format tag ("comment" is the bext Description), empty when it has none.
std::string probedTag(const std::string& path, const std::string& tag) {
    auto r = runCommand("ffprobe -v error -show_entries format_tags=" + tag + " -of default=nw=1:nk=1 " + shellQuote(path));
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

// mediainfo's bext Description, empty when it has none.
std::string mediainfoDescription(const std::string& path) {
    auto r = runCommand("mediainfo --Inform='General;%Description%' " + shellQuote(path));
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

// --- Fixtures ------------------------------------------------------------------------------------

constexpr int rate = 48000;

Bytes u32s(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

// A cue chunk of (id, frame) points.
Bytes cuePoints(std::initializer_list<std::pair<uint32_t, uint32_t>> points) {
    Bytes b = u32s({uint32_t(points.size())});
    for (auto [id, at] : points) {
        Bytes p = u32s({id, at, 0x61746164 /* "data" */, 0, 0, at});
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

Bytes audioBytes(int64_t frames) {
    Channels ch{whiteNoise(0.5, frames, 3), whiteNoise(0.5, frames, 4)};
    return pcmData(ch, 16, false);
}

const Bytes ixml = [] {
    const std::string x = "<BWFXML><SCENE>12</SCENE><NOTE>Boom op</NOTE></BWFXML>";
    return Bytes(x.begin(), x.end());
}();
const Bytes list = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 5, 0, 0, 0, 'R', 'a', 'i', 'n', 0, 0};
const Bytes vendor = {1, 2, 3, 4, 5};

// Two seconds of 16-bit stereo with bext, iXML, LIST, cue points, a vendor chunk and one more after
// the data: as RIFF (magic "RIFF") or RF64 with its ds64 and 0xFFFFFFFF markers ("RF64", "BW64").
std::vector<Chunk> productionChunks(const Bytes& audio) {
    return {{"fmt ", fmtChunk(2, rate, 16, false)},
            {"bext", bextRecord("Rain on tin | UCS:WEATHER/RAIN", "Recorder", 1000)},
            {"iXML", ixml},
            {"LIST", list},
            {"cue ", cuePoints({{1, 1000}, {2, 30000}, {3, 72000}})},
            {"ABCD", vendor},
            {"data", audio},
            {"zzzz", vendor}};
}
void writeProduction(const std::string& path, const char* magic, const Bytes& audio) {
    if (std::string(magic) == "RIFF") writeRiff(path, productionChunks(audio));
    else writeRf64(path, productionChunks(audio), audio.size() / 4, magic);
}

// --- RF64 and BW64 sources -------------------------------------------------------------------------

// Cut 0.5 … 1.5 s (frames 24000 … 72000) by trim in place or by export into a .wav copy: the result is
// RIFF (it is small), its audio is the source's bytes of the range, bext has its time reference moved
// and one Coding History line and otherwise the source's bytes, the cue points follow the cut, and
// every other chunk is the source's, in the source's order, the one after the data still after it.
TEST(Rf64Source, KeepsEveryChunkOnExportAndTrim) {
    const Bytes audio = audioBytes(2 * rate);
    struct Case { const char* magic; bool inPlace; };
    for (const Case c : {Case{"RF64", true}, Case{"BW64", true}, Case{"RF64", false}, Case{"RIFF", true}}) {
        SCOPED_TRACE(std::string(c.magic) + (c.inPlace ? " trim" : " export"));
        TempDir dir;
        const std::string source = dir.file("take.wav");
        writeProduction(source, c.magic, audio);
        const RawWave before = walk(readBytes(source));
        if (haveTool("ffprobe")) {
            EXPECT_EQ(probedTag(source, "comment"), "Rain on tin | UCS:WEATHER/RAIN") << "ffprobe reads the fixture";
        }
        if (haveTool("mediainfo") && std::string(c.magic) != "BW64") { // mediainfo (23.04) does not read BW64
            EXPECT_EQ(mediainfoDescription(source), "Rain on tin | UCS:WEATHER/RAIN") << "mediainfo reads the fixture";
        }

        std::string result = source;
        if (c.inPlace) {
            auto r = Exporter::trimInPlace(source, 0.5, 1.5);
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->detail, "WAV 16-bit · 48000 Hz · 2 ch") << "the same format, BW64 included";
        } else {
            result = dir.file("copy.wav");
            auto r = Exporter::exportFile(source, result, 0.5, 1.5, ExportFormat::same);
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_TRUE(r->warnings.empty());
        }
        const RawWave after = walk(readBytes(result));
        EXPECT_EQ(after.magic, "RIFF");
        EXPECT_EQ(ids(after), (std::vector<std::string>{"fmt ", "bext", "iXML", "LIST", "cue ", "ABCD", "data", "zzzz"}));
        if (HasFailure()) continue;

        EXPECT_EQ(*chunk(after, "fmt "), *chunk(before, "fmt "));
        EXPECT_EQ(*chunk(after, "data"), Bytes(audio.begin() + 24000 * 4, audio.begin() + 72000 * 4));
        for (const char* id : {"iXML", "LIST", "ABCD", "zzzz"}) EXPECT_EQ(*chunk(after, id), *chunk(before, id)) << id;
        EXPECT_EQ(*chunk(after, "cue "), cuePoints({{2, 6000}, {3, 48000}})) << "the point before the cut dropped";

        const Bytes& oldBext = *chunk(before, "bext");
        const Bytes& newBext = *chunk(after, "bext");
        ASSERT_GT(newBext.size(), 602u);
        EXPECT_EQ(u64(newBext, 338), 1000u + 24000u) << "time reference moved by the cut's start";
        EXPECT_TRUE(std::equal(oldBext.begin(), oldBext.begin() + 338, newBext.begin()));
        EXPECT_TRUE(std::equal(oldBext.begin() + 346, oldBext.begin() + 602, newBext.begin() + 346));
        const std::string history(newBext.begin() + 602, std::find(newBext.begin() + 602, newBext.end(), uint8_t(0)));
        EXPECT_NE(history.find("A=PCM,F=48000,W=16,M=stereo"), std::string::npos) << history;
        EXPECT_NE(history.find("cut 0.500-1.500 s"), std::string::npos) << history;
        if (haveTool("ffprobe")) {
            EXPECT_EQ(probedTag(result, "comment"), "Rain on tin | UCS:WEATHER/RAIN");
            EXPECT_EQ(probedTag(result, "time_reference"), "25000");
        }
        if (haveTool("mediainfo")) {
            EXPECT_EQ(mediainfoDescription(result), "Rain on tin | UCS:WEATHER/RAIN");
        }
        EXPECT_EQ(leftovers(dir), 0u);
    }
}

// A damaged RF64 file — its ds64 says the data holds more than the file does, so the chunks after
// the audio can't be found — is not trimmed in place: the message names the chunk, and the file
// stays as it was. A copy of what can be read is still made (the original keeps everything).
TEST(Rf64Source, DamagedSizesRefuseTheTrimAndStillCopy) {
    TempDir dir;
    const Bytes audio = audioBytes(rate);
    const std::string path = dir.file("damaged.wav");
    auto chunks = productionChunks(audio);
    chunks.back().data = {1, 2, 3, 4}; // the audio read to the end of the file stays whole frames
    writeRf64(path, chunks, rate, "RF64", int64_t(audio.size()) * 10);
    const Bytes original = readBytes(path);

    auto trim = Exporter::trimInPlace(path, 0.1, 0.5);
    ASSERT_FALSE(trim);
    EXPECT_EQ(trim.error().message, "its \"data\" chunk is cut short: the file ends early");
    EXPECT_EQ(readBytes(path), original);

    auto copy = Exporter::exportFile(path, dir.file("copy.wav"), 0.1, 0.5, ExportFormat::same);
    ASSERT_TRUE(copy) << copy.error().message;
    EXPECT_EQ(*chunk(walk(readBytes(dir.file("copy.wav"))), "iXML"), ixml);
    EXPECT_EQ(leftovers(dir), 0u);
}

// --- Decided by content ------------------------------------------------------------------------------

// A WAV whose name has no extension, or an unknown one, is trimmed in place as the WAV it is: same bit
// depth, every chunk kept, still a WAV under its own name.
TEST(TrimByContent, AWavNamedOtherwiseIsTrimmedAsAWav) {
    const Bytes audio = audioBytes(2 * rate);
    for (const char* name : {"take", "take.rec", "rf64take"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = dir.file(name);
        writeProduction(path, std::string(name) == "rf64take" ? "RF64" : "RIFF", audio);
        auto r = Exporter::trimInPlace(path, 0.5, 1.5);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r->notes.empty()) << r->notes[0];
        const RawWave after = walk(readBytes(path));
        EXPECT_EQ(ids(after), (std::vector<std::string>{"fmt ", "bext", "iXML", "LIST", "cue ", "ABCD", "data", "zzzz"}));
        if (const Bytes* data = chunk(after, "data")) {
            EXPECT_EQ(*data, Bytes(audio.begin() + 24000 * 4, audio.begin() + 72000 * 4)) << "16-bit as it was";
        }
        EXPECT_EQ(leftovers(dir), 0u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// --- Formats whose metadata a trimmed copy would lose ---------------------------------------------------

void putBE(Bytes& b, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// Mono 16-bit big-endian samples.
Bytes beSamples(int64_t frames) {
    Bytes b;
    for (float x : whiteNoise(0.5, frames, 9)) putBE(b, uint16_t(int16_t(x * 32767)), 2);
    return b;
}

// An AIFF file of one second at 48 kHz with extra chunks before SSND.
void writeAiff(const std::string& path, const std::vector<Chunk>& extra) {
    Bytes comm;
    putBE(comm, 1, 2);
    putBE(comm, rate, 4);
    putBE(comm, 16, 2);
    comm.insert(comm.end(), {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}); // 48000 as an 80-bit float
    Bytes ssnd(8, 0);
    const Bytes samples = beSamples(rate);
    ssnd.insert(ssnd.end(), samples.begin(), samples.end());
    std::vector<Chunk> chunks{{"COMM", comm}};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back({"SSND", ssnd});
    Bytes body{'A', 'I', 'F', 'F'};
    for (const auto& c : chunks) {
        body.insert(body.end(), c.id.begin(), c.id.end());
        putBE(body, c.data.size(), 4);
        body.insert(body.end(), c.data.begin(), c.data.end());
        if (c.data.size() & 1) body.push_back(0);
    }
    Bytes file{'F', 'O', 'R', 'M'};
    putBE(file, body.size(), 4);
    file.insert(file.end(), body.begin(), body.end());
    writeBytes(path, file);
}

// A CAF file of one second at 48 kHz, 16-bit big-endian mono, with extra chunks before data.
void writeCaf(const std::string& path, const std::vector<Chunk>& extra) {
    Bytes desc{0x40, 0xE7, 0x70, 0, 0, 0, 0, 0, 'l', 'p', 'c', 'm'}; // 48000.0 as a 64-bit float
    putBE(desc, 0, 4);  // flags: big-endian integers
    putBE(desc, 2, 4);  // bytes per packet
    putBE(desc, 1, 4);  // frames per packet
    putBE(desc, 1, 4);  // channels
    putBE(desc, 16, 4); // bits
    Bytes data(4, 0);   // edit count
    const Bytes samples = beSamples(rate);
    data.insert(data.end(), samples.begin(), samples.end());
    std::vector<Chunk> chunks{{"desc", desc}};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back({"data", data});
    Bytes file{'c', 'a', 'f', 'f', 0, 1, 0, 0};
    for (const auto& c : chunks) {
        file.insert(file.end(), c.id.begin(), c.id.end());
        putBE(file, c.data.size(), 8);
        file.insert(file.end(), c.data.begin(), c.data.end());
    }
    writeBytes(path, file);
}

// A FLAC file written by the audio layer, with `block` (type, data) inserted after STREAMINFO.
void writeFlac(const std::string& path, std::optional<std::pair<int, Bytes>> block) {
    WriterSettings s;
    s.formatID = AudioFormatID::flac;
    s.sampleRate = rate;
    s.channels = 1;
    s.bitDepth = 16;
    const std::string plain = path + ".plain.flac";
    auto w = AudioFileWriter::open(plain, s);
    ASSERT_TRUE(w);
    AudioBuffer buf(1, rate);
    const auto samples = whiteNoise(0.5, rate, 5);
    std::copy(samples.begin(), samples.end(), buf.channel(0));
    buf.frameLength = rate;
    ASSERT_TRUE(w->write(buf));
    ASSERT_TRUE(w->close());
    Bytes f = readBytes(plain);
    fs::remove(plain);
    ASSERT_EQ(std::string(f.begin(), f.begin() + 4), "fLaC");
    if (block) {
        const bool streamInfoLast = f[4] & 0x80;
        f[4] &= 0x7F;
        Bytes b{uint8_t(block->first | (streamInfoLast ? 0x80 : 0))};
        putBE(b, block->second.size(), 3);
        b.insert(b.end(), block->second.begin(), block->second.end());
        f.insert(f.begin() + 4 + 4 + 34, b.begin(), b.end());
    }
    writeBytes(path, f);
}

Bytes vorbisComments(std::initializer_list<std::string> comments) {
    Bytes b = u32s({6});
    b.insert(b.end(), {'v', 'e', 'n', 'd', 'o', 'r'});
    Bytes n = u32s({uint32_t(comments.size())});
    b.insert(b.end(), n.begin(), n.end());
    for (const auto& c : comments) {
        Bytes len = u32s({uint32_t(c.size())});
        b.insert(b.end(), len.begin(), len.end());
        b.insert(b.end(), c.begin(), c.end());
    }
    return b;
}

// A trimmed copy of these is written afresh, without what they hold beyond the audio: the trim in
// place is refused, naming what would be lost, and the file stays as it was. Without such metadata
// (a Vorbis comment block with only the encoder's name included) they are trimmed.
TEST(TrimRefused, WhenTheCopyWouldLoseMetadata) {
    const std::string refused = " \xE2\x80\x94 use Save Copy\xE2\x80\xA6 (the original stays as it is)";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string error; // empty: trimmed
    };
    const Case cases[] = {
        {"names.aif", [](auto& p) { writeAiff(p, {{"NAME", {'R', 'a', 'i', 'n'}}, {"ANNO", {'x'}}, {"MARK", {0, 0}}}); },
         "A trim in place would drop this file\xE2\x80\x99s \"NAME\" chunk, \"ANNO\" chunk, \"MARK\" chunk" + refused},
        {"plain.aiff", [](auto& p) { writeAiff(p, {}); }, ""},
        {"info.caf", [](auto& p) { writeCaf(p, {{"info", u32s({0})}, {"chan", Bytes(12, 0)}}); },
         "A trim in place would drop this file\xE2\x80\x99s \"info\" chunk, \"chan\" chunk" + refused},
        {"plain.caf", [](auto& p) { writeCaf(p, {{"free", Bytes(16, 0)}}); }, ""},
        {"tags.flac", [](auto& p) { writeFlac(p, std::pair{4, vorbisComments({"TITLE=Rain"})}); },
         "A trim in place would drop this file\xE2\x80\x99s Vorbis comments" + refused},
        {"picture.flac", [](auto& p) { writeFlac(p, std::pair{6, Bytes(40, 0)}); },
         "A trim in place would drop this file\xE2\x80\x99s picture" + refused},
        {"vendor.flac", [](auto& p) { writeFlac(p, std::pair{4, vorbisComments({})}); }, ""},
        {"plain.flac", [](auto& p) { writeFlac(p, std::nullopt); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file(c.name);
        c.make(path);
        const Bytes original = readBytes(path);
        auto r = Exporter::trimInPlace(path, 0.25, 0.75);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_NEAR(r->verifiedDuration, 0.5, 1e-9);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
            EXPECT_EQ(readBytes(path), original);
        }
        EXPECT_EQ(leftovers(dir), 0u);
    }
}

} // namespace

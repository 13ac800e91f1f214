// The audio file layer against damaged and hostile files: files cut off before the end their header
// states, headers that promise absurd lengths, offsets at the top of the 64-bit range, containers
// that do not match their name, and multichannel Vorbis, whose stored channel order differs from WAV.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>

#include "analysis/NativeAnalyzer.h"
#include "analysis/SpectrogramRenderer.h"
#include "analysis/StreamAnalysis.h"
#include "platform/AudioFile.h"
#include "support/Fixtures.h"
#include "wavmeta/ByteOrder.h"

using namespace quorvel;
using namespace quorvel::test;
using Json = nlohmann::json;

namespace {

// Builds a shell command line for the program under test from QUORVEL_BINARY and the given
// arguments.
std::string quorvel(const std::string& args) { return std::string(QUORVEL_BINARY) + " " + args; }

// The ffmpeg exit status is the only sign of success; its output is not examined.
bool encode(const std::string& src, const std::string& dst, const std::string& args = "") {
    return runCommand("ffmpeg -loglevel error -y -i " + shellQuote(src) + " " + args + " " + shellQuote(dst)).status == 0;
}

int64_t readAll(AudioFileReader& r) {
    AudioBuffer buf(r.channelCount(), 4096);
    int64_t total = 0;
    while (r.read(buf, 4096) && buf.frameLength > 0) total += buf.frameLength;
    return total;
}

// Stores v little-endian in b[off..off+7]; b must already hold those eight bytes.
void writeU64le(Bytes& b, size_t off, uint64_t v) {
    for (int k = 0; k < 8; ++k) b[off + size_t(k)] = uint8_t(v >> (8 * k));
}

// Returns the offset of the first match at or after from, or npos when there is none; from must
// not be past the end of b.
size_t find(const Bytes& b, const std::string& what, size_t from = 0) {
    auto it = std::search(b.begin() + long(from), b.end(), what.begin(), what.end());
    return it == b.end() ? std::string::npos : size_t(it - b.begin());
}

// Ogg pages carry a CRC-32 (polynomial 0x04C11DB7, no reflection) over the page with the field zeroed.
void fixOggCrc(Bytes& b, size_t page) {
    // Byte 26 of an Ogg page holds the number of segments, followed by one length byte per
    // segment, so the page spans 27 + segments + the sum of those lengths; e.g. one 255-byte
    // segment gives 27 + 1 + 255 = 283.
    const size_t segments = b[page + 26];
    size_t len = 27 + segments;
    for (size_t i = 0; i < segments; ++i) len += b[page + 27 + i];
    // The checksum is defined over the page with its own four bytes at 22 to 25 set to zero.
    std::fill(b.begin() + long(page + 22), b.begin() + long(page + 26), 0);
    uint32_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        crc ^= uint32_t(b[page + i]) << 24;
        // Most significant bit first, starting from zero, with no final inversion.
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    writeU32le(b, page + 22, crc);
}

// Eight seconds of a stereo tone with some noise, as WAV: the source of the encoded fixtures.
std::string toneWav(const TempDir& dir, double seconds = 8) {
    const std::string path = dir.file("source.wav");
    // 8 seconds at 44100 Hz is 352800 frames.
    const auto frames = int64_t(seconds * 44100);
    auto left = sine(440, 0.4, 44100, frames);
    auto right = whiteNoise(0.2, frames);
    writeWav(path, {left, right}, 44100);
    return path;
}

TEST(DamagedFiles, CutOffFilesArePossiblyCorruptAndTheDecoderStaysQuiet) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    const std::string source = toneWav(dir);
    struct Case { const char* ext; const char* args; double keep; };
    // keep: the fraction of the file left after the cut.
    const Case cases[] = {
        {"wav", "", 0.3},
        {"aiff", "", 0.3},
        {"flac", "", 0.5},
        {"mp3", "-c:a libmp3lame -b:a 128k", 0.3}, // LAME writes a Xing/Info frame count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string whole = dir.file(std::string("whole.") + c.ext);
        const std::string cut = dir.file(std::string("cut.") + c.ext);
        // The WAV is copied as it stands; the comma expression makes the copy count as success so
        // both branches give a bool.
        ASSERT_TRUE(c.ext == std::string("wav") ? (std::filesystem::copy_file(source, whole), true) : encode(source, whole, c.args));
        std::filesystem::copy_file(whole, cut);
        // Truncates to the fraction keep of the whole file; e.g. 1000000 bytes with keep 0.3
        // leaves 300000.
        std::filesystem::resize_file(cut, uintmax_t(double(std::filesystem::file_size(whole)) * c.keep));

        auto meta = NativeAnalyzer::metadata(whole);
        ASSERT_TRUE(meta);
        // The intact file must not be flagged, so the flag on the cut copy comes from the cut
        // alone.
        EXPECT_EQ(meta->first.flags->possibly_corrupt, false);
        meta = NativeAnalyzer::metadata(cut);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->first.flags->possibly_corrupt, true);

        // What a full read delivers never exceeds the length, and the CLI says the file is damaged
        // without any decoder message on stderr.
        auto reader = AudioFileReader::open(cut);
        ASSERT_TRUE(reader);
        // The reader must see that the file holds fewer frames than its header states.
        EXPECT_TRUE(reader->endsEarly());
        EXPECT_LE(readAll(*reader), reader->length());
        const std::string err = dir.file("stderr.txt");
        // stderr is captured to a file so any decoder message there fails the check below.
        auto r = runCommand(quorvel("analyze --json " + shellQuote(cut)) + " 2>" + shellQuote(err));
        EXPECT_EQ(r.status, 0);
        const Json j = Json::parse(r.out);
        EXPECT_EQ(j["analysis"]["flags"]["possibly_corrupt"], true);
        // The whole reasons array is searched as text, so the phrase may sit in any of its
        // entries.
        EXPECT_NE(j["verdict"]["reasons"].dump().find("possibly corrupt"), std::string::npos) << j["verdict"].dump();
        EXPECT_TRUE(readBytes(err).empty()) << std::string(readBytes(err).begin(), readBytes(err).end());
        std::filesystem::remove(cut);
        std::filesystem::remove(whole);
    }
}

TEST(DamagedFiles, StatedLengthsDoNotSizeMemory) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    // The GNU time format %M writes the peak resident set in kilobytes to the -o file.
    if (!haveTool("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time not installed";
    TempDir dir;
    const std::string source = toneWav(dir, 1);
    // patch damages the encoded bytes; flagged says whether the command line must then report the
    // file as possibly corrupt.
    struct Case { std::string name; std::function<void(Bytes&)> patch; bool flagged; };
    const std::vector<Case> cases = {
        {"count.mp3",
         [](Bytes& b) { // Xing/Info frame count 0xFFFFFFFF
             // Either tag starts a LAME header, whichever the encoder wrote.
             size_t at = find(b, "Xing");
             if (at == std::string::npos) at = find(b, "Info");
             ASSERT_NE(at, std::string::npos);
             // Bit 0 of the big-endian flags word at +4 says a frame count follows at +8.
             ASSERT_TRUE(b[at + 7] & 1) << "frame count present";
             for (int k = 0; k < 4; ++k) b[at + 8 + size_t(k)] = 0xFF;
         },
         true},
        {"samples.flac",
         [](Bytes& b) { // STREAMINFO total samples 2^36 − 1
             ASSERT_EQ(find(b, "fLaC"), 0u);
             // STREAMINFO starts after the 4-byte marker and a 4-byte block header; the low 4 bits
             // of its byte 13 and its bytes 14 to 17 hold the 36-bit sample count, so setting them
             // all gives 2^36 - 1.
             b[8 + 13] |= 0x0F;
             for (int k = 14; k < 18; ++k) b[8 + size_t(k)] = 0xFF;
         },
         true},
        {"granule.ogg",
         [](Bytes& b) { // the last page's granule position 2^40
             size_t last = 0;
             // Keeps the offset of the last "OggS" in the file, which is taken as the last page.
             for (size_t at = 0; (at = find(b, "OggS", at)) != std::string::npos; ++at) last = at;
             // The granule position is 8 little-endian bytes at offset 6; a single 1 in byte 5
             // makes it 2^40.
             for (int k = 0; k < 8; ++k) b[last + 6 + size_t(k)] = k == 5 ? 1 : 0;
             // Without a correct checksum the page would be rejected and the huge granule never
             // read.
             fixOggCrc(b, last);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        // libmp3lame is chosen for the mp3 case so the file carries the header the patch needs.
        ASSERT_TRUE(encode(source, path, c.name.ends_with(".mp3") ? "-c:a libmp3lame" : ""));
        Bytes b = readBytes(path);
        c.patch(b);
        // An ASSERT inside the patch only returns from the lambda, so a failure there has to be
        // checked here before the file is written.
        if (HasFatalFailure()) return;
        writeBytes(path, b);

        const std::string rss = dir.file("rss.txt");
        auto r = runCommand("/usr/bin/time -f %M -o " + shellQuote(rss) + " " + quorvel("analyze --json " + shellQuote(path)) +
                            " 2>/dev/null");
        // Exit status 0 or 1 both pass; only the memory bound and, on success, the flag are
        // required.
        EXPECT_LE(r.status, 1);
        const Bytes kb = readBytes(rss);
        const long peakKb = std::stol(std::string(kb.begin(), kb.end()));
        // A few tens of MB for a one-second file; gigabytes when a header sizes the tables.
        EXPECT_LT(peakKb, 400 * 1024) << "peak resident set in KB";
        if (r.status == 0 && c.flagged) {
            EXPECT_EQ(Json::parse(r.out)["analysis"]["flags"]["possibly_corrupt"], true);
        }

        // In process: the loudness pass covers the real second, not the promise.
        auto pass = StreamAnalysis::run(path);
        if (pass && pass->first) {
            EXPECT_LT(pass->first->duration, 2.0);
            EXPECT_LT(pass->first->momentary.size(), 30u);
        }
    }
}

TEST(DamagedFiles, Rf64WithAHugeDataSizeReadsWhatTheFileHolds) {
    TempDir dir;
    const std::string path = dir.file("huge.wav");
    const auto samples = sine(440, 0.5, 48000, 4800);
    Bytes data = pcmData({samples}, 16, false);
    // ds64 holds three 64-bit sizes, RIFF, data and sample count, followed by a 4-byte table count
    // left at zero: 28 bytes.
    Bytes ds64(28, 0);
    writeU64le(ds64, 0, UINT64_MAX);          // RIFF size
    writeU64le(ds64, 8, uint64_t(INT64_MAX)); // data size: 2^63 − 1
    writeU64le(ds64, 16, uint64_t(INT64_MAX) / 2);
    // The data chunk's 32-bit size is written as 0xFFFFFFFF, so its size can only come from ds64,
    // where it is 2^63 - 1.
    writeRiff(path, {{"ds64", ds64}, {"fmt ", fmtChunk(1, 48000, 16, false)}, {"data", data, 0xFFFFFFFF}}, "WAVE", "RF64");
    auto reader = AudioFileReader::open(path);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->endsEarly());
    // Only 4800 frames (9600 bytes of 16-bit mono) are in the file, and the read must stop there.
    EXPECT_EQ(readAll(*reader), 4800);
    // Seeking inside the frames that exist must still work although the stated size is absurd.
    EXPECT_TRUE(reader->setFramePosition(100));
    auto meta = NativeAnalyzer::metadata(path);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->first.flags->possibly_corrupt, true);
}

TEST(DamagedFiles, ManyTinyChunksBeforeTheAudio) {
    TempDir dir;
    const std::string path = dir.file("chunks.wav");
    std::vector<Chunk> chunks{{"fmt ", fmtChunk(1, 8000, 16, false)}, {"bext", bextRecord("before the junk", "test", 8000)}};
    // 99990 empty chunks, 8 header bytes each, put about 800 KB of chunk headers between bext and
    // the audio.
    for (int i = 0; i < 99990; ++i) chunks.push_back({"junk", {}});
    chunks.push_back({"data", pcmData({sine(440, 0.5, 8000, 8000)}, 16, false)});
    writeRiff(path, chunks);
    auto reader = AudioFileReader::open(path);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->endsEarly());
    EXPECT_EQ(reader->length(), 8000);
    EXPECT_EQ(readAll(*reader), 8000);
    auto meta = NativeAnalyzer::metadata(path);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->first.flags->possibly_corrupt, false);
    // The bext chunk ahead of the junk must still be found and read.
    EXPECT_EQ(meta->first.bext->description, "before the junk");
}

TEST(DamagedFiles, OtherFormatsNamedAsMpeg4OpenOrFailCleanly) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    const std::string source = toneWav(dir, 1);
    struct Case { const char* ext; const char* args; };
    const Case cases[] = {{"mp3", "-c:a libmp3lame"}, {"ogg", ""}, {"flac", ""}, {"opus", ""}, {"mp2", ""},
                          {"aac", "-c:a aac -f adts"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string encoded = dir.file(std::string("x.") + c.ext);
        ASSERT_TRUE(encode(source, encoded, c.args));
        // The same renamed names are reused for every format, hence the overwrite.
        for (const char* name : {"m4a", "mp4", "aac", "alac"}) {
            const std::string renamed = dir.file(std::string("renamed.") + name);
            std::filesystem::copy_file(encoded, renamed, std::filesystem::copy_options::overwrite_existing);
            auto reader = AudioFileReader::open(renamed);
            ASSERT_TRUE(reader) << name;
            // One second is 44100 frames; the bar at 40000 still proves the audio was decoded and
            // not just opened.
            EXPECT_GT(readAll(*reader), 40000) << name;
        }
    }
}

TEST(DamagedFiles, MultichannelOggIsDeliveredInWavOrder) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    // 5.1 in WAV order (L R C LFE Ls Rs), each channel its own tone and level, so that a channel in
    // the wrong place changes both the loudness and which image shows which tone.
    const std::array<double, 6> freqs{300, 700, 1500, 50, 3000, 6000};
    const std::array<double, 6> levels{0.05, 0.1, 0.02, 0.5, 0.4, 0.3};
    Channels ch;
    // Four seconds per channel at 48000 Hz, each with its own frequency and level.
    for (size_t c = 0; c < 6; ++c) ch.push_back(sine(freqs[c], levels[c], 48000, 48000 * 4));
    const std::string wav = dir.file("s51.wav");
    writeWav(wav, ch, 48000, 24);
    std::vector<std::string> files{wav};
    for (const char* ext : {"flac", "m4a", "ogg"}) {
        files.push_back(dir.file(std::string("s51.") + ext));
        // The channel layout tells the encoders how to store the channels; each stores its own order.
        ASSERT_TRUE(encode(wav, files.back(), std::string("-channel_layout 5.1") + (ext == std::string("m4a") ? " -b:a 384k" : " -q:a 8")));
    }

    auto brightestRows = [](const std::string& path) {
        std::vector<int> rows;
        // One image per channel; each is reduced to the row with the highest green sum.
        for (const auto& img : SpectrogramRenderer::renderAll(path, 16, 512, 2048, [] { return false; })) {
            int best = -1;
            long bestSum = -1;
            for (int y = 0; y < img.height; ++y) {
                long sum = 0;
                // Offset 1 within each 4-byte RGBA pixel is the green component.
                for (int x = 0; x < img.width; ++x) sum += img.rgba[size_t((y * img.width + x) * 4 + 1)];
                // With a strict comparison, a tie keeps the first row found.
                if (sum > bestSum) bestSum = sum, best = y;
            }
            rows.push_back(best);
        }
        return rows;
    };
    const auto reference = StreamAnalysis::run(wav);
    ASSERT_TRUE(reference && reference->first && reference->first->integrated);
    // The WAV gives the reference rows, one per channel in WAV order, which is why six are
    // required.
    const auto referenceRows = brightestRows(wav);
    ASSERT_EQ(referenceRows.size(), 6u);
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        auto pass = StreamAnalysis::run(f);
        ASSERT_TRUE(pass && pass->first && pass->first->integrated);
        // Integrated loudness must agree with the WAV's to within 0.1.
        EXPECT_NEAR(*pass->first->integrated, *reference->first->integrated, 0.1);
        // The peak row of every channel must match the WAV's, so each tone must come out in the
        // channel it went in.
        EXPECT_EQ(brightestRows(f), referenceRows);
    }
}

} // namespace

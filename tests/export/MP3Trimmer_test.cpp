// MP3 frame scanning over hand-built streams (every header field the scan reads), the outward
// rounding of the kept range, and cuts of real encoder output checked by an independent decoder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "export/Exporter.h"
#include "export/MP3Trimmer.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Tests name only the fields they change, and every other field keeps its default, so each case
// differs from the common frame in just those fields.
struct Header {
    int version = 3;      // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    int layer = 1;        // 1 = Layer III, 2 = Layer II
    int bitrateIndex = 9; // 128 kbit/s (MPEG-1)
    int rateIndex = 0;    // 44100 Hz (MPEG-1)
    bool padding = false;
    bool crc = false;
    bool mono = false;
};

// MPEG-1 Layer III at 128 kbit/s, 44.1 kHz: 144 × 128000 / 44100 = 417 bytes (+1 padded).
Bytes frame(const Header& h, size_t length, const char* vbrTag = nullptr) {
    // The length comes from the caller, not from the header, so a test can build frames whose size
    // disagrees with what the header implies.
    Bytes f(length, 0);
    f[0] = 0xFF;
    // Byte 1 holds the last three sync bits, the version in bits 4–3, the layer in bits 2–1, and
    // the protection bit, which is set when there is no CRC; the defaults give 0xFB.
    f[1] = uint8_t(0xE0 | h.version << 3 | h.layer << 1 | (h.crc ? 0 : 1));
    // Byte 2 holds the bitrate index in its top four bits, the rate index in bits 3–2 and padding
    // in bit 1; the defaults give 0x90.
    f[2] = uint8_t(h.bitrateIndex << 4 | h.rateIndex << 2 | (h.padding ? 2 : 0));
    f[3] = uint8_t((h.mono ? 3 : 1) << 6);
    if (vbrTag) {
        const bool mpeg1 = h.version == 3;
        // The tag follows the header, then two CRC bytes when protected, then the side
        // information: 32 or 17 bytes for MPEG-1 stereo or mono, and 17 or 9 otherwise. MPEG-1
        // with CRC and mono gives 4 + 2 + 17 = 23.
        size_t at = 4 + (h.crc ? 2 : 0) + (mpeg1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17));
        std::memcpy(f.data() + at, vbrTag, 4);
    }
    return f;
}

// The 0x55 fill contains no 0xFF sync byte. The size goes in four 7-bit bytes that leave out the
// header and the footer (flag 0x10), so a 100-byte body with footer makes a 120-byte tag.
Bytes id3v2(size_t bodySize, bool footer) {
    Bytes t(10 + bodySize + (footer ? 10 : 0), 0x55);
    const uint8_t header[10] = {'I', 'D', '3', 4, 0, uint8_t(footer ? 0x10 : 0), uint8_t(bodySize >> 21 & 0x7F),
                                uint8_t(bodySize >> 14 & 0x7F), uint8_t(bodySize >> 7 & 0x7F), uint8_t(bodySize & 0x7F)};
    std::copy(header, header + 10, t.begin());
    return t;
}

void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

std::vector<int64_t> offsets(const MP3Trimmer::FrameScan& s) {
    std::vector<int64_t> o;
    for (auto& f : s.frames) o.push_back(f.offset);
    return o;
}

// The Xing frame at 120 is left out, so the first listed frame is the padded 418-byte one at 537.
TEST(MP3Scan, FramesAfterTagWithFooterAndXingFrameLeftOut) {
    Bytes file = id3v2(100, true); // 10 + 100 + 10 footer
    append(file, frame({}, 417, "Xing"));
    append(file, frame({.padding = true}, 418));
    append(file, frame({}, 417));
    auto s = MP3Trimmer::scanFrames(file);
    EXPECT_EQ(s.tagLength, 120u);
    EXPECT_EQ(offsets(s), (std::vector<int64_t>{120 + 417, 120 + 417 + 418}));
    EXPECT_EQ(s.frames[0].length, 418);
    EXPECT_EQ(s.sampleRate, 44100);
    EXPECT_EQ(s.samplesPerFrame, 1152);
}

// CRC and mono move the tag to byte 23, so the scan must look for it at the offset those flags
// give.
TEST(MP3Scan, InfoTagIsRecognisedOnlyBeforeTheFirstAudioFrame) {
    Header crcMono{.crc = true, .mono = true};
    Bytes file = frame(crcMono, 417, "Info"); // tag sits after the CRC and 17 bytes of side info
    append(file, frame({}, 417));
    append(file, frame({}, 417, "Xing"));     // looks like one, but audio has started: kept
    auto s = MP3Trimmer::scanFrames(file);
    EXPECT_EQ(offsets(s), (std::vector<int64_t>{417, 834}));
}

TEST(MP3Scan, GarbageIsSkippedAndTheEndRulesHold) {
    Bytes file{0x00, 0xFF, 0x12, 0xFF}; // noise, including a lone sync byte
    append(file, frame({}, 417));
    append(file, frame({}, 417));
    append(file, Bytes{0xFF, 0xFF, 0xFF}); // sync-looking bytes with a reserved version
    append(file, frame({}, 417));
    Bytes v1(128, 0);
    std::memcpy(v1.data(), "TAG", 3);
    Bytes withV1 = file;
    append(withV1, v1);
    // Frames sit at 4 after the noise, at 4 + 417 = 421, and at 421 + 417 + 3 = 841 after the junk
    // bytes; the ID3v1 block adds no frame.
    EXPECT_EQ(offsets(MP3Trimmer::scanFrames(withV1)), (std::vector<int64_t>{4, 421, 841}));

    Bytes truncated = file;
    append(truncated, frame({}, 417));
    truncated.resize(truncated.size() - 1); // last frame one byte short: dropped
    EXPECT_EQ(MP3Trimmer::scanFrames(truncated).frames.size(), 3u);
}

// Payload bytes that happen to form a Layer III header are not taken for a frame unless another
// header follows where that frame would end.
TEST(MP3Scan, FalseSyncInsideOtherDataIsNotAFrame) {
    // The fake header at 300 claims 417 bytes, so the scan finds no header at 717, and the 0x11
    // fill never forms one.
    Bytes file(2000, 0x11);
    const Bytes fake = frame({}, 4);
    std::copy(fake.begin(), fake.end(), file.begin() + 300); // a lone header in Layer II-like data
    EXPECT_TRUE(MP3Trimmer::scanFrames(file).frames.empty());

    Bytes single = frame({}, 417); // a one-frame file ends where its frame ends: believed
    EXPECT_EQ(MP3Trimmer::scanFrames(single).frames.size(), 1u);
    Bytes mixed = frame({}, 417);  // followed by a header of another sample rate: not believed
    append(mixed, frame({.rateIndex = 1}, 384));
    append(mixed, frame({.rateIndex = 1}, 384));
    // The 48 kHz frames are 144 × 128000 / 48000 = 384 bytes. The first frame is dropped because
    // the next header changes the rate.
    EXPECT_EQ(offsets(MP3Trimmer::scanFrames(mixed)), (std::vector<int64_t>{417, 801}));
}

// The second frame's offset equals the length only when the scan sizes frames the same way. MPEG-2
// gives 72 × 64000 / 22050 = 208 by integer division, and MPEG-1 at 48 kHz gives 144 × 32000 /
// 48000 = 96.
TEST(MP3Scan, VersionsAndRejectedHeaders) {
    struct Case {
        const char* name;
        Header h;
        size_t length;
        size_t frames;
        int rate, samples;
    } cases[] = {
        {"MPEG-2 22.05 kHz 64 kbit/s", {.version = 2, .bitrateIndex = 8}, 72 * 64000 / 22050, 3, 22050, 576},
        {"MPEG-2.5 8 kHz 8 kbit/s", {.version = 0, .bitrateIndex = 1, .rateIndex = 2}, 72, 3, 8000, 576},
        {"Layer II", {.layer = 2}, 417, 0, 0, 0},
        {"free-format bitrate", {.bitrateIndex = 0}, 417, 0, 0, 0},
        {"bad bitrate", {.bitrateIndex = 15}, 417, 0, 0, 0},
        {"reserved rate", {.rateIndex = 3}, 417, 0, 0, 0},
        {"MPEG-1 48 kHz 32 kbit/s", {.bitrateIndex = 1, .rateIndex = 1}, 96, 3, 48000, 1152},
    };
    for (const auto& c : cases) {
        Bytes file;
        for (int i = 0; i < 3; ++i) append(file, frame(c.h, c.length));
        auto s = MP3Trimmer::scanFrames(file);
        EXPECT_EQ(s.frames.size(), c.frames) << c.name;
        if (c.frames) {
            EXPECT_EQ(s.sampleRate, c.rate) << c.name;
            EXPECT_EQ(s.samplesPerFrame, c.samples) << c.name;
            EXPECT_EQ(s.frames[1].offset, int64_t(c.length)) << c.name;
        }
    }
}

// The tag claims 5000 body bytes but only 300 exist, so tagLength is cut to the file size.
TEST(MP3Scan, TagLongerThanTheFileAndTinyInputs) {
    Bytes tag = id3v2(5000, false);
    tag.resize(300);
    auto s = MP3Trimmer::scanFrames(tag);
    EXPECT_EQ(s.tagLength, 300u);
    EXPECT_TRUE(s.frames.empty());
    EXPECT_TRUE(MP3Trimmer::scanFrames({}).frames.empty());
    EXPECT_TRUE(MP3Trimmer::scanFrames(Bytes{0xFF, 0xFB, 0x90}).frames.empty());
}

// With fd ≈ 0.02612 s, the start rounds down and the end rounds up: 0.05 / fd = 1.91 gives 1, so
// the range is [1, 3). An end past the last frame clamps to 100, and a start past it still keeps
// frame 99.
TEST(MP3Trim, RangeRoundsOutwardAndKeepsAtLeastOneFrame) {
    const double fd = 1152.0 / 44100;
    using R = std::pair<int64_t, int64_t>;
    EXPECT_EQ(MP3Trimmer::frameRange(100, fd, 0.05, 0.06), (R{1, 3})); // ceil(2.297) = 3
    EXPECT_EQ(MP3Trimmer::frameRange(100, fd, 0.0, 99.0), (R{0, 100}));
    EXPECT_EQ(MP3Trimmer::frameRange(100, fd, 50.0, 60.0), (R{99, 100}));
    EXPECT_EQ(MP3Trimmer::frameRange(1, fd, 0.0, 0.01), (R{0, 1}));
}

TEST(MP3Trim, WritesTagAndFramesOnlyAndNeverOverwrites) {
    TempDir dir;
    Bytes file = id3v2(20, false);
    Bytes xing = frame({}, 417, "Xing");
    append(file, xing);
    for (int i = 0; i < 10; ++i) {
        Bytes f = frame({}, 417);
        f[100] = uint8_t(i); // tell the frames apart
        append(file, f);
    }
    Bytes v1(128, 0);
    std::memcpy(v1.data(), "TAG", 3);
    append(file, v1);
    writeBytes(dir.file("in.mp3"), file);

    // Indices count audio frames only, so [1, 3) keeps the second and third frames after the Xing
    // frame. The output is the 30-byte tag plus those two frames.
    auto r = MP3Trimmer::trim(dir.file("in.mp3"), dir.file("out.mp3"), 0.05, 0.06);
    ASSERT_TRUE(r) << r.error().message;
    const double fd = 1152.0 / 44100;
    EXPECT_DOUBLE_EQ(r->frameDuration, fd);
    EXPECT_DOUBLE_EQ(r->actualStart, fd);
    EXPECT_DOUBLE_EQ(r->actualEnd, 3 * fd);
    Bytes out = readBytes(dir.file("out.mp3"));
    ASSERT_EQ(out.size(), 30u + 2 * 417);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 30, file.begin()));
    EXPECT_EQ(out[30 + 100], 1);
    EXPECT_EQ(out[30 + 417 + 100], 2);

    Bytes before = readBytes(dir.file("out.mp3"));
    auto again = MP3Trimmer::trim(dir.file("in.mp3"), dir.file("out.mp3"), 0.0, 0.1);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "File exists");
    EXPECT_EQ(readBytes(dir.file("out.mp3")), before);

    writeBytes(dir.file("l2.mp3"), frame({.layer = 2}, 417));
    // A Layer II file yields no frames, so trim fails before creating any output.
    auto none = MP3Trimmer::trim(dir.file("l2.mp3"), dir.file("l2-out.mp3"), 0.0, 0.1);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Couldn't read the MP3 frames");
    EXPECT_FALSE(std::filesystem::exists(dir.file("l2-out.mp3")));
}

// A LAME-encoded file with ID3v2, a LAME Info frame and ID3v1, cut through the exporter; mpg123
// must decode the copy cleanly to exactly the frames the cut keeps.
TEST(MP3Trim, EncoderOutputCutDecodesToTheKeptFrames) {
    if (!haveTool("ffmpeg") || !haveTool("mpg123")) GTEST_SKIP() << "ffmpeg or mpg123 not installed";
    TempDir dir;
    const std::string src = dir.file("take.mp3"), cut = dir.file("cut.mp3");
    ASSERT_EQ(runCommand("ffmpeg -loglevel error -f lavfi -i anoisesrc=d=3:a=0.3:r=44100 -ac 2 -c:a libmp3lame "
                         "-b:a 128k -metadata title=Door -write_id3v1 1 " + shellQuote(src)).status, 0);
    auto r = Exporter::exportFile(src, cut, 1.0, 2.0, ExportFormat::same);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->warnings.empty()) << r->warnings[0];

    const double fd = 1152.0 / 44100;
    // 1 / fd = 38.28 rounds down to 38 and 2 / fd = 76.56 rounds up to 77, keeping 39 frames. 38 ×
    // fd ≈ 0.993 s and 77 × fd ≈ 2.011 s are the times shown in the note.
    const int64_t first = int64_t(std::floor(1.0 / fd)), end = int64_t(std::ceil(2.0 / fd)); // 38, 77
    EXPECT_EQ(r->notes, std::vector<std::string>{"MP3 frame cut — lands on a 26 ms boundary (start 0.993 s, end "
                                                 "2.011 s); no re-encode"});
    EXPECT_NEAR(r->actualDuration, double(end - first) * fd, 1e-9);

    Bytes in = readBytes(src), out = readBytes(cut);
    const size_t tag = MP3Trimmer::scanFrames(in).tagLength;
    ASSERT_GT(tag, 10u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(tag), in.begin())) << "ID3v2 tag copied whole";
    EXPECT_NE(std::string(out.end() - 128, out.end() - 125), "TAG") << "ID3v1 dropped";

    const std::string wav = dir.file("decoded.wav");
    // --no-gapless stops the decoder from trimming encoder delay and padding, so each kept frame
    // decodes to 1152 samples per channel.
    auto dec = runCommand("mpg123 --no-gapless -q -w " + shellQuote(wav) + " " + shellQuote(cut) + " 2>&1");
    EXPECT_EQ(dec.status, 0);
    EXPECT_EQ(dec.out, "") << "decoder complained";
    // The count assumes a 44-byte WAV header and 4 bytes per stereo 16-bit sample, so 39 frames
    // give 44928.
    const int64_t frames = (int64_t(readBytes(wav).size()) - 44) / 4;
    EXPECT_EQ(frames, (end - first) * 1152);
}

} // namespace

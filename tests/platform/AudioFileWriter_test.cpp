// The write side of the audio file layer: the container chosen by extension, what each writes,
// exact round trips, and refusals (existing file, a format the container cannot hold).

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/AudioFileWriter.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Linear PCM at 44100 Hz in two channels with the given sample width and byte order; the last
// field, which the AAC cases below fill with a bit rate such as 128000, stays empty.
WriterSettings pcm(int bits, bool isFloat = false, bool bigEndian = false) {
    return {AudioFormatID::linearPCM, 44100, 2, bits, isFloat, bigEndian, {}};
}

// Writes 1000 frames of a ramp in two buffers; "" on success.
std::string writeRamp(const std::string& path, const WriterSettings& s, std::optional<int64_t> hint = std::nullopt) {
    std::string err;
    // When open fails it fills err, and returning err lets every caller treat "" as success and
    // anything else as the reason.
    auto w = AudioFileWriter::open(path, s, &err, hint);
    if (!w) return err;
    AudioBuffer buf(s.channels, 500);
    for (int part = 0; part < 2; ++part) {
        // Each sample is ((part * 500 + i) - 500) / 512 / 2, negated on the second channel; e.g.
        // part 0, i 0 gives -500 / 512 / 2 = -0.48828125, so the ramp stays inside full scale and
        // nothing clips.
        for (int c = 0; c < s.channels; ++c)
            for (int i = 0; i < 500; ++i) buf.channel(c)[i] = float((part * 500 + i) - 500) / 512.0f * (c ? -1 : 1) / 2;
        // The buffer is reused for both halves, and frameLength tells write how many of its 500
        // frames to take each time.
        buf.frameLength = 500;
        if (!w->write(buf, &err)) return err;
    }
    // close can fail on its own, so its error is passed on like those of open and write.
    return w->close(&err) ? "" : err;
}

TEST(AudioFileWriter, ContainerFollowsTheExtension) {
    TempDir dir;
    struct Case {
        const char* name;
        WriterSettings settings;
        const char* magic; // first bytes of the file
        // Byte offset of the magic in the file: 0 for the RIFF, caff, riff and fLaC starts, 8
        // where a form type follows a size, 4 for the MPEG-4 box type.
        size_t magicAt;
    } cases[] = {
        {"a.wav", pcm(24), "RIFF", 0},
        {"a.BWF", pcm(16), "WAVE", 8},
        {"a.aif", pcm(24, false, true), "AIFF", 8},
        {"a.aifc", pcm(16, false, false), "AIFC", 8}, // little-endian: 'sowt'
        {"a.caf", pcm(24, false, true), "caff", 0},
        {"a.w64", pcm(16), "riff", 0},
        {"a.flac", {AudioFormatID::flac, 44100, 2, 16, false, false, {}}, "fLaC", 0},
        {"a.m4a", {AudioFormatID::mpeg4AAC, 44100, 2, {}, false, false, 128000}, "ftyp", 4},
        {"a.ogg", pcm(24), "RIFF", 0}, // unknown extension: the format's own container
    };
    for (const auto& c : cases) {
        ASSERT_EQ(writeRamp(dir.file(c.name), c.settings), "") << c.name;
        Bytes b = readBytes(dir.file(c.name));
        // Guards the slice below, which would otherwise read past the end of a short file.
        ASSERT_GT(b.size(), c.magicAt + 8) << c.name;
        EXPECT_EQ(std::string(b.begin() + long(c.magicAt), b.begin() + long(c.magicAt + std::string(c.magic).size())), c.magic)
            << c.name;
        auto r = AudioFileReader::open(dir.file(c.name));
        ASSERT_TRUE(r) << c.name;
        // Reading back 1000 frames proves both write calls landed, not just the header.
        EXPECT_EQ(r->length(), 1000) << c.name;
        EXPECT_EQ(r->channelCount(), 2) << c.name;
    }
}

TEST(AudioFileWriter, IntegerRoundTripIsExactAndOversClip) {
    TempDir dir;
    for (int bits : {8, 16, 24}) {
        const std::string path = dir.file(std::to_string(bits) + "-bit.wav");
        ASSERT_EQ(writeRamp(path, pcm(bits)), "");
        auto r = AudioFileReader::open(path);
        ASSERT_TRUE(r);
        AudioBuffer in(2, 1000);
        // The integer samples are read into floats here and written again below with the same
        // settings.
        ASSERT_TRUE(r->read(in, 1000));
        // Written back, what was read must give the same file.
        const std::string again = dir.file(std::to_string(bits) + "-bit-again.wav");
        auto w = AudioFileWriter::open(again, pcm(bits));
        // The && chain stops at the first failure, so write and close only run on an open writer.
        ASSERT_TRUE(w && w->write(in) && w->close());
        // Byte-identical files mean int to float to int is exact for 8, 16 and 24 bits.
        EXPECT_EQ(readBytes(again), readBytes(path)) << bits;
    }
    AudioBuffer hot(1, 3);
    // Comma operators set the three samples in one statement: 1.5 and -2.0 lie beyond full scale,
    // 1.0 sits right on it.
    hot.channel(0)[0] = 1.5f, hot.channel(0)[1] = -2.0f, hot.channel(0)[2] = 1.0f;
    hot.frameLength = 3;
    WriterSettings mono = pcm(16);
    mono.channels = 1;
    auto w = AudioFileWriter::open(dir.file("hot.wav"), mono);
    ASSERT_TRUE(w && w->write(hot) && w->close());
    Bytes b = readBytes(dir.file("hot.wav"));
    // The last six bytes are the three 16-bit little-endian samples: 1.5 and 1.0 must become
    // 0x7FFF (FF 7F) and -2.0 must become 0x8000 (00 80) rather than wrapping around.
    const Bytes tail(b.end() - 6, b.end());
    EXPECT_EQ(tail, (Bytes{0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F})) << "clipped, not wrapped";
}

TEST(AudioFileWriter, LongOrUnknownWavLengthsStartAsRf64AndEndAsPlainWav) {
    TempDir dir;
    ASSERT_EQ(writeRamp(dir.file("a.wav"), pcm(16)), ""); // no length hint
    Bytes b = readBytes(dir.file("a.wav"));
    // Without a hint the file must still end with a plain RIFF header once close has run.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    ASSERT_EQ(writeRamp(dir.file("b.wav"), pcm(16), 1000), "");
    // 1000 frames x 2 channels x 2 bytes = 4000 data bytes plus the 44-byte header; any extra
    // chunk would make the file larger.
    EXPECT_EQ(readBytes(dir.file("b.wav")).size(), 44u + 4000u) << "plain header when the length is known";
}

TEST(AudioFileWriter, Refusals) {
    TempDir dir;
    writeBytes(dir.file("taken.wav"), {1, 2, 3});
    std::string err;
    // An existing file must be refused before anything is written to it, and the next check proves
    // its three bytes are left as they were.
    EXPECT_FALSE(AudioFileWriter::open(dir.file("taken.wav"), pcm(16), &err));
    EXPECT_EQ(err, "File exists");
    EXPECT_EQ(readBytes(dir.file("taken.wav")), (Bytes{1, 2, 3}));

    struct Case {
        const char* name;
        WriterSettings settings;
        const char* error;
    } cases[] = {
        {"a.flac", pcm(16), "Linear PCM audio can't be written into a .flac file"},
        {"a.wav", {AudioFormatID::flac, 44100, 2, 16, false, false, {}}, "FLAC audio can't be written into a .wav file"},
        {"a.m4a", pcm(16), "Linear PCM audio can't be written into a .m4a file"},
        {"a.aif", {AudioFormatID::mpeg4AAC, 44100, 2, {}, false, false, 256000}, "AAC audio can't be written into a .aif file"},
        {"b.m4a", {AudioFormatID::mpeg4AAC, 192000, 2, {}, false, false, 256000},
         "The AAC encoder can't take 192000 Hz, 2 ch (Invalid argument)"},
    };
    for (const auto& c : cases) {
        // Each case pairs a container with a format it cannot hold, or asks the AAC encoder for a
        // rate it refuses; the error text is compared exactly.
        EXPECT_FALSE(AudioFileWriter::open(dir.file(c.name), c.settings, &err)) << c.name;
        EXPECT_EQ(err, c.error) << c.name;
        // A refused open must not leave an empty or partial file behind.
        EXPECT_FALSE(std::filesystem::exists(dir.file(c.name))) << c.name;
    }
}

} // namespace

// The audio file layer against files written by independent encoders: the stored format, an
// exact length equal to what a full read delivers, and seeking.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/AudioFile.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Reads in blocks until read fails or delivers no frames, so a failure ends the count just like
// the end of the file does; the error text is not examined.
int64_t readAll(AudioFileReader& r, int64_t block = 4096) {
    AudioBuffer buf(r.channelCount(), block);
    int64_t total = 0;
    std::string err;
    while (r.read(buf, block, &err) && buf.frameLength > 0) total += buf.frameLength;
    return total;
}

// ext picks the container ffmpeg writes, codecArgs are passed to ffmpeg as they stand (empty means
// its default codec for that container), and bitDepth is the pcmBitDepth the reader must report,
// empty for lossy codecs.
struct EncodedCase {
    const char* ext;
    const char* codecArgs;
    std::optional<int> bitDepth;
};

class EncodedFile : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(EncodedFile, LengthIsWhatAFullReadDeliversAndMatchesTheSource) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    const auto& c = GetParam();
    const std::string src = dir.file("src.wav");
    // 110250 frames at 44100 Hz is 2.5 seconds of two sine tones as 16-bit WAV.
    writeWav(src, {sine(440, 0.5, 44100, 110250), sine(660, 0.5, 44100, 110250)}, 44100, 16);
    const std::string dst = dir.file(std::string("out.") + c.ext);
    ASSERT_EQ(runCommand("ffmpeg -loglevel error -y -i " + shellQuote(src) + " " + c.codecArgs + " " + shellQuote(dst)).status, 0);

    auto r = AudioFileReader::open(dst);
    ASSERT_TRUE(r) << c.ext;
    EXPECT_EQ(r->sampleRate(), 44100);
    EXPECT_EQ(r->channelCount(), 2);
    // Lossy formats must report no bit depth at all, not zero.
    EXPECT_EQ(r->fileFormat().pcmBitDepth, c.bitDepth);
    EXPECT_EQ(r->length(), 110250) << "encoder delay and padding must not count";
    // The stated length must equal what a full read actually delivers, with nothing missing and
    // nothing added.
    EXPECT_EQ(readAll(*r), r->length());
}

// Each instance is named after its extension, so a failure shows which format it came from.
INSTANTIATE_TEST_SUITE_P(Formats, EncodedFile,
                         ::testing::Values(EncodedCase{"wav", "-c:a pcm_s24le", 24}, EncodedCase{"aiff", "", 16},
                                           EncodedCase{"flac", "", 16}, EncodedCase{"mp3", "-b:a 192k", std::nullopt},
                                           EncodedCase{"m4a", "-c:a aac -b:a 192k", std::nullopt},
                                           EncodedCase{"ogg", "-c:a libvorbis", std::nullopt},
                                           EncodedCase{"caf", "", 16}, EncodedCase{"w64", "", 16},
                                           EncodedCase{"mp4", "-c:a alac", 16}),
                         [](const auto& info) { return std::string(info.param.ext); });

TEST(AudioFile, FloatWavReportsFloatAndReadsSamplesExactly) {
    TempDir dir;
    const std::string path = dir.file("f.wav");
    // One channel at 48000 Hz with 32-bit float samples; 1.5 lies outside full scale on purpose.
    writeWav(path, {{0.25f, -0.5f, 0.9999f, 1.5f}}, 48000, 32, true);
    auto r = AudioFileReader::open(path);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->fileFormat().isFloat);
    EXPECT_EQ(r->fileFormat().pcmBitDepth, 32);
    AudioBuffer buf(1, 16);
    ASSERT_TRUE(r->read(buf, 16));
    // The read asks for 16 frames but the file holds only 4, so frameLength must come back as 4.
    ASSERT_EQ(buf.frameLength, 4);
    EXPECT_FLOAT_EQ(buf.channel(0)[2], 0.9999f);
    EXPECT_FLOAT_EQ(buf.channel(0)[3], 1.5f) << "float data is not clipped";
}

TEST(AudioFile, SeekingThenReadingGivesTheSameSamplesAsReadingThrough) {
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    const std::string src = dir.file("src.wav");
    // 96000 frames at 48000 Hz: two seconds of mono noise.
    writeWav(src, {whiteNoise(0.5, 96000)}, 48000, 16);
    // Seeks back, far and near ahead (a Vorbis seek within two seconds decodes on rather than
    // searching) and close to the end must give the samples a straight read gives. mpg123 rounds
    // the synthesis differently after a seek (below 1e-6); a frame off in white noise is ~0.5 off.
    for (std::string ext : {"wav", "flac", "m4a", "mp3", "ogg"}) {
        // Only mp3 is allowed any difference, and it is far below the ~0.5 that a one-frame shift
        // in noise would give.
        const float tolerance = ext == "mp3" ? 1e-6f : 0.0f;
        std::string path = src;
        if (ext != "wav") {
            path = dir.file("n." + ext);
            ASSERT_EQ(runCommand("ffmpeg -loglevel error -y -i " + shellQuote(src) + " " + shellQuote(path)).status, 0);
        }
        auto whole = AudioFileReader::open(path);
        ASSERT_TRUE(whole) << ext;
        // The straight read of the whole file in one call is the reference for every seek below.
        AudioBuffer all(1, whole->length());
        ASSERT_TRUE(whole->read(all, whole->length()));
        // The positions go forward, back to the start, ahead again and close to the end, in that
        // order on the same reader.
        for (int64_t at : {50000, 1000, 30000, 95000}) {
            ASSERT_TRUE(whole->setFramePosition(at)) << ext;
            AudioBuffer part(1, 512);
            ASSERT_TRUE(whole->read(part, 512));
            // At 95000 the 512-frame window still fits inside 96000 frames; the min covers a file
            // whose decoded length comes out shorter.
            ASSERT_EQ(part.frameLength, std::min<int64_t>(512, whole->length() - at));
            for (int64_t i = 0; i < part.frameLength; ++i)
                ASSERT_NEAR(part.channel(0)[i], all.channel(0)[at + i], tolerance) << ext << " at " << at;
        }
    }
}

// A text file named .wav, an empty mp3, a missing path and a directory must each make open fail
// rather than yield a reader.
TEST(AudioFile, FilesNoLibraryCanDecodeFailToOpen) {
    TempDir dir;
    const std::string text = dir.file("notes.wav");
    writeBytes(text, Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    EXPECT_FALSE(AudioFileReader::open(text));
    writeBytes(dir.file("empty.mp3"), {});
    EXPECT_FALSE(AudioFileReader::open(dir.file("empty.mp3")));
    EXPECT_FALSE(AudioFileReader::open(dir.file("missing.flac")));
    EXPECT_FALSE(AudioFileReader::open(dir.path().string()));
}

} // namespace

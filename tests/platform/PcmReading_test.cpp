// Plain PCM and float files are read as raw bytes and converted by the audio file layer itself: the
// samples must be exactly those of libsndfile's own normalised float reading, in every byte order,
// width and channel count, and after seeking.

#include <gtest/gtest.h>

#include <sndfile.h>

#include "platform/AudioFile.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// libsndfile's own reading of the whole file, interleaved.
std::vector<float> libsndfileSamples(const std::string& path, int64_t from = 0) {
    // The info block starts zeroed, since libsndfile expects that for reading, and then receives
    // the frame and channel counts.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    // Normalised float reading scales integer samples to the range -1 to 1, the scale the reader
    // under test must match.
    sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    sf_seek(f, from, SEEK_SET);
    std::vector<float> v(size_t(info.frames - from) * size_t(info.channels));
    // The vector is sized for every remaining frame, then cut back to what sf_readf_float actually
    // delivered.
    v.resize(size_t(sf_readf_float(f, v.data(), info.frames - from)) * size_t(info.channels));
    sf_close(f);
    return v;
}

// Returns samples interleaved like libsndfileSamples, so the two vectors can be compared element
// for element.
std::vector<float> ourSamples(const std::string& path, int64_t from = 0, int64_t block = 7919) {
    auto r = AudioFileReader::open(path);
    if (!r) return {};
    // A failed seek gives an empty vector, which then differs from libsndfile's samples.
    if (!r->setFramePosition(from)) return {};
    AudioBuffer buf(r->channelCount(), block);
    std::vector<float> v;
    // The read loop ends on failure or on an empty read, like the readers in the other tests.
    while (r->read(buf, block) && buf.frameLength > 0)
        for (int64_t i = 0; i < buf.frameLength; ++i)
            for (int c = 0; c < r->channelCount(); ++c) v.push_back(buf.channel(c)[i]);
    return v;
}

struct Case {
    const char* name;
    // libsndfile format bits such as SF_FORMAT_WAV | SF_FORMAT_PCM_24, sometimes with an SF_ENDIAN
    // flag.
    int format; // libsndfile major | subtype
    int channels;
};

class PcmReading : public ::testing::TestWithParam<Case> {};

TEST_P(PcmReading, SamplesAreExactlyLibsndfiles) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string path = dir.file(std::string(c.name) + ".bin");
    // Full-scale extremes, tiny values and noise, so every bit of every width matters.
    const int64_t frames = 30011;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = c.channels;
    info.format = c.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    std::vector<double> data(size_t(frames) * size_t(c.channels));
    const auto noise = whiteNoise(1.0, int64_t(data.size()), 9);
    for (size_t i = 0; i < data.size(); ++i) data[i] = noise[i];
    // Positive and negative full scale, a value below the smallest 16-bit step, and an exact half.
    data[0] = 1.0, data[1] = -1.0, data[2] = 1e-7, data[3] = -0.5;
    // With clipping on, 1.0 is stored as the largest integer rather than wrapping to a negative
    // value.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    ASSERT_EQ(sf_writef_double(f, data.data(), frames), frames);
    sf_close(f);

    const auto expected = libsndfileSamples(path);
    // The reference must hold every frame written, or the comparisons below would prove little.
    ASSERT_EQ(expected.size(), data.size());
    EXPECT_EQ(ourSamples(path), expected);
    // After a seek to 12345, 17666 frames remain, fewer than the block of 65536, so a single read
    // delivers them all.
    EXPECT_EQ(ourSamples(path, 12345, 65536), libsndfileSamples(path, 12345)) << "after seeking";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PcmReading,
    ::testing::Values(Case{"wav16_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
                      Case{"wav24_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
                      Case{"wav24_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2},
                      Case{"wav24_three", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3},
                      Case{"wav24_six", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6},
                      Case{"wav32_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2},
                      Case{"wavfloat_three", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 3},
                      Case{"aiff16_stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2},
                      Case{"aiff24_stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2},
                      Case{"aifc_little_endian", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2},
                      Case{"aiff_float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1},
                      Case{"w64_24", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2},
                      Case{"rf64_16", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2},
                      Case{"caf_big_endian_24", SF_FORMAT_CAF | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 2},
                      Case{"caf_float", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 2},
                      Case{"wav8_stays_with_libsndfile", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

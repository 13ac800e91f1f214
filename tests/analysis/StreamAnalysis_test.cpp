// The loudness pass over a file: every block reaches the analyzer, progress carries partial
// waveforms, cancellation and unreadable files give no result, an empty file gives flat waveforms.

#include <gtest/gtest.h>

#include "analysis/StreamAnalysis.h"
#include "analysis/StreamAnalyzer.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Three decode blocks and a bit: 1.2 M frames of stereo float.
struct LongFile {
    // dir is declared before path, so it is built first and path can name a file inside it.
    TempDir dir;
    std::string path = dir.file("long.wav");
    Channels ch;
    LongFile() {
        // 1,200,000 frames at 48 kHz are 25 s. ch is kept so the test can feed the same samples to
        // an analyzer directly.
        ch = {whiteNoise(0.2, 1'200'000, 1), sine(440, 0.3, 48000, 1'200'000)};
        writeWav(path, ch, 48000, 32, true);
    }
};

TEST(StreamAnalysis, MeasuresTheWholeFileAndReportsProgress) {
    LongFile f;
    std::vector<double> fractions;
    size_t buckets = 0;
    // run gives nothing on cancellation or unreadable input. Otherwise it gives a pair of the
    // optional loudness result and the final waveforms.
    auto out = StreamAnalysis::run(
        f.path,
        [&](double fraction, const std::vector<WaveformChannel>& wf) {
            fractions.push_back(fraction);
            ASSERT_EQ(wf.size(), 2u);
            // Each report carries the waveform so far, already sized to all 2000 buckets.
            buckets = wf[0].max->size();
        },
        [] { return false; });
    ASSERT_TRUE(out && out->first);

    // The same samples, fed in one call to an analyzer with 2000 buckets, give the figures the
    // streamed run must reproduce.
    StreamAnalyzer direct(48000, 2, 1'200'000, 2000);
    const float* p[2] = {f.ch[0].data(), f.ch[1].data()};
    direct.feed(p, 1'200'000);
    const auto expected = *direct.finish();
    const auto& r = *out->first;
    EXPECT_NEAR(*r.integrated, *expected.integrated, 1e-9);
    EXPECT_EQ(r.truePeakDB, expected.truePeakDB);
    ASSERT_EQ(r.momentary.size(), expected.momentary.size());
    for (size_t i = 0; i < r.momentary.size(); ++i) EXPECT_NEAR(r.momentary[i], expected.momentary[i], 1e-4);
    EXPECT_DOUBLE_EQ(r.duration, 25.0);

    // The first block always reports; fractions grow and stay within (0, 1].
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.front(), double(StreamAnalysis::blockFrames) / 1'200'000);
    for (size_t i = 1; i < fractions.size(); ++i) EXPECT_GT(fractions[i], fractions[i - 1]);
    EXPECT_LE(fractions.back(), 1.0);
    EXPECT_EQ(buckets, 2000u);

    ASSERT_EQ(out->second.size(), 2u);
    EXPECT_EQ(out->second[1].max->size(), 2000u);
    EXPECT_NEAR(out->second[1].max->back(), 1.0, 1e-3) << "the louder channel's peak is drawn at full height";
}

TEST(StreamAnalysis, CancellingGivesNoResult) {
    LongFile f;
    int asked = 0;
    // An empty progress callback is accepted. Cancelling on the first ask stops the run before any
    // block is read.
    EXPECT_FALSE(StreamAnalysis::run(f.path, {}, [&] { return ++asked >= 1; }));
    EXPECT_EQ(asked, 1) << "asked before the first block";

    int reports = 0;
    // Cancel turns true once a report has arrived, so the check at the next block boundary ends
    // the run.
    EXPECT_FALSE(StreamAnalysis::run(f.path, [&](double, const auto&) { ++reports; }, [&] { return reports > 0; }));
    EXPECT_EQ(reports, 1) << "stopped at the block boundary after the first report";
}

TEST(StreamAnalysis, UnreadableFilesGiveNoResult) {
    TempDir dir;
    EXPECT_FALSE(StreamAnalysis::run(dir.file("missing.wav")));
    const std::string text = dir.file("notes.wav");
    writeBytes(text, Bytes(4000, 'x'));
    EXPECT_FALSE(StreamAnalysis::run(text));
}

TEST(StreamAnalysis, AnEmptyFileGivesNoFiguresAndOneFlatBucketPerChannel) {
    TempDir dir;
    const std::string path = dir.file("empty.wav");
    writeWav(path, {{}, {}}, 48000, 16);
    auto out = StreamAnalysis::run(path);
    ASSERT_TRUE(out);
    // A file with no frames gives no loudness figures, but the run itself still succeeds.
    EXPECT_FALSE(out->first);
    ASSERT_EQ(out->second.size(), 2u);
    EXPECT_EQ(*out->second[0].max, std::vector<double>{0.0});
    EXPECT_EQ(*out->second[1].min, std::vector<double>{0.0});
}

} // namespace

// The loudness meter against the standards' reference signals (synthesised here) and against the
// arithmetic of its own rules: segment and window sizes, gates, peaks, silence, clipping, block
// boundaries and waveform gains.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "analysis/LoudnessKernels.h"
#include "analysis/StreamAnalyzer.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr double kIntegratedTolerance = 0.1; // LU, EBU Tech 3341
constexpr double kRangeTolerance = 1.0;      // LU, EBU Tech 3342

std::vector<const float*> pointers(const Channels& ch, int64_t offset = 0) {
    std::vector<const float*> p;
    for (const auto& c : ch) p.push_back(c.data() + offset);
    return p;
}

// Feeds ch in blocks of blockFrames (the last one shorter) and returns the analyzer.
StreamAnalyzer feedAll(const Channels& ch, double rate, int64_t blockFrames = 48000, int64_t buckets = 2000) {
    const int64_t frames = ch.empty() ? 0 : int64_t(ch[0].size());
    StreamAnalyzer a(rate, int(ch.size()), frames, buckets);
    for (int64_t at = 0; at < frames; at += blockFrames)
        a.feed(pointers(ch, at).data(), std::min(blockFrames, frames - at));
    return a;
}

LoudnessResult measure(const Channels& ch, double rate, int64_t blockFrames = 48000) {
    auto r = feedAll(ch, rate, blockFrames).finish();
    EXPECT_TRUE(r.has_value());
    return r.value_or(LoudnessResult{});
}

// Equal up to the rounding of sums taken in a different grouping.
void expectSameSeries(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-4) << i;
}

double amplitude(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

// A stretch of a 1 kHz sine at 48 kHz (48 samples per period, phase continuous across stretches) with
// one peak level per channel in dBFS; nullopt leaves a channel silent.
struct Stretch {
    double seconds;
    std::vector<std::optional<double>> dbfs;
};

// Feeds the stretches in one-second blocks without holding the whole programme.
LoudnessResult measureTones(const std::vector<Stretch>& programme) {
    constexpr double rate = 48000;
    const size_t channels = programme.front().dbfs.size();
    int64_t total = 0;
    for (const auto& s : programme) total += std::llround(s.seconds * rate);
    StreamAnalyzer a(rate, int(channels), total, 2000);
    Channels block(channels, std::vector<float>(48000));
    int64_t t = 0;
    for (const auto& s : programme) {
        int64_t left = std::llround(s.seconds * rate);
        while (left > 0) {
            const int64_t n = std::min<int64_t>(left, 48000);
            for (size_t c = 0; c < channels; ++c)
                for (int64_t i = 0; i < n; ++i)
                    block[c][size_t(i)] = s.dbfs[c] ? float(amplitude(*s.dbfs[c]) * std::sin(2 * M_PI * double((t + i) % 48) / 48))
                                                    : 0.0f;
            a.feed(pointers(block).data(), n);
            t += n;
            left -= n;
        }
    }
    return *a.finish();
}

std::vector<std::optional<double>> stereo(double dbfs) { return {dbfs, dbfs}; }

// ---- EBU Tech 3341 and Tech 3342 minimum requirements ---------------------------------------------

struct IntegratedCase {
    const char* name;
    std::vector<Stretch> programme;
    double lufs;
};

class Tech3341 : public ::testing::TestWithParam<IntegratedCase> {};

TEST_P(Tech3341, IntegratedLoudnessWithinTolerance) {
    const auto& c = GetParam();
    const auto r = measureTones(c.programme);
    ASSERT_TRUE(r.integrated);
    EXPECT_NEAR(*r.integrated, c.lufs, kIntegratedTolerance);
    RecordProperty("integrated", std::to_string(*r.integrated));
}

const std::optional<double> off = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, Tech3341,
    ::testing::Values(
        IntegratedCase{"case1_minus23", {{20, stereo(-23)}}, -23},
        IntegratedCase{"case2_minus33", {{20, stereo(-33)}}, -33},
        IntegratedCase{"case3_relative_gate", {{10, stereo(-36)}, {60, stereo(-23)}, {10, stereo(-36)}}, -23},
        IntegratedCase{"case4_absolute_gate",
                       {{10, stereo(-72)}, {10, stereo(-36)}, {60, stereo(-23)}, {10, stereo(-36)}, {10, stereo(-72)}},
                       -23},
        IntegratedCase{"case5_levels", {{20, stereo(-26)}, {20.1, stereo(-20)}, {20, stereo(-26)}}, -23},
        // 5.0 programme in the six-channel order L, R, C, LFE (silent), Ls, Rs: surrounds count +1.5 dB.
        IntegratedCase{"case6_surround", {{20, {-28.0, -28.0, -24.0, off, -30.0, -30.0}}}, -23},
        // The same five signals as a five-channel file: every channel weighs 1.0 there, so the
        // surrounds lose their +1.5 dB and the programme reads 0.4 LU lower than the standard's -23.
        IntegratedCase{"case6_as_five_channels", {{20, {-28.0, -28.0, -24.0, -30.0, -30.0}}}, -23.4}),
    [](const auto& info) { return std::string(info.param.name); });

struct RangeCase {
    const char* name;
    std::vector<Stretch> programme;
    double lu;
};

class Tech3342 : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Tech3342, LoudnessRangeWithinTolerance) {
    const auto& c = GetParam();
    const double lra = measureTones(c.programme).lra;
    EXPECT_NEAR(lra, c.lu, kRangeTolerance);
    RecordProperty("lra", std::to_string(lra));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tech3342,
    ::testing::Values(RangeCase{"case1", {{20, stereo(-20)}, {20, stereo(-30)}}, 10},
                      RangeCase{"case2", {{20, stereo(-20)}, {20, stereo(-15)}}, 5},
                      RangeCase{"case3", {{20, stereo(-40)}, {20, stereo(-20)}}, 20},
                      RangeCase{"case4",
                                {{20, stereo(-50)}, {20, stereo(-35)}, {20, stereo(-20)}, {20, stereo(-35)}, {20, stereo(-50)}},
                                15}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Calibration and channel weights --------------------------------------------------------------

TEST(StreamAnalyzer, FullScale997HzSineReadsZeroInStereoAndMinus3InOneChannel) {
    const auto tone = sine(997, 1.0, 48000, 5 * 48000);
    const auto silent = std::vector<float>(tone.size(), 0.0f);
    EXPECT_NEAR(*measure({tone, tone}, 48000).integrated, 0.0, 0.01);
    EXPECT_NEAR(*measure({tone, silent}, 48000).integrated, -3.01, 0.01);
}

TEST(StreamAnalyzer, KWeightingHoldsAtOtherSampleRates) {
    // The filter is designed for the actual rate: a 997 Hz sine reads the same everywhere.
    for (double rate : {44100.0, 88200.0, 96000.0, 192000.0}) {
        const auto tone = sine(997, 0.5, rate, int64_t(4 * rate));
        // The bilinear design warps the shelf a little at high rates (0.03 dB at 192 kHz).
        EXPECT_NEAR(*measure({tone}, rate, int64_t(rate)).integrated, -3.01 + 20 * std::log10(0.5), 0.04) << rate;
    }
}

TEST(StreamAnalyzer, SixChannelsLeaveOutTheLfeAndBoostTheSurrounds) {
    const int64_t n = 3 * 48000;
    const auto tone = sine(997, 0.5, 48000, n);
    const std::vector<float> silent(size_t(n), 0.0f);
    const double mono = -3.01 + 20 * std::log10(0.5);

    Channels lfe(6, silent);
    lfe[3] = tone;
    const auto r = measure(lfe, 48000);
    EXPECT_FALSE(r.integrated) << "the LFE channel does not count";
    EXPECT_FALSE(std::isfinite(r.momentaryMax));
    EXPECT_NEAR(r.samplePeakDB, 20 * std::log10(0.5), 0.01);
    EXPECT_TRUE(std::isfinite(r.rmsDB));
    EXPECT_TRUE(std::isfinite(r.truePeakDB));

    Channels surround(6, silent);
    surround[4] = tone;
    EXPECT_NEAR(*measure(surround, 48000).integrated, mono + 10 * std::log10(1.41), 0.01);

    Channels eight(8, silent);
    eight[3] = tone;
    EXPECT_NEAR(*measure(eight, 48000).integrated, mono, 0.01) << "eight channels all weigh 1.0";
}

// ---- Segments, windows and gates ------------------------------------------------------------------

TEST(StreamAnalyzer, SegmentIsATenthOfASecondRoundedHalfAwayFromZero) {
    struct Case {
        double rate;
        int64_t seg;
    };
    for (const auto& c : {Case{48000, 4800}, Case{44100, 4410}, Case{22050, 2205}, Case{11025, 1103}, Case{8000, 800}}) {
        const int64_t frames = int64_t(2 * c.rate);
        StreamAnalyzer a(c.rate, 1, frames, 10);
        EXPECT_EQ(a.segmentFrames(), c.seg) << c.rate;
        const auto tone = sine(440, 0.1, c.rate, frames);
        const auto r = measure({tone}, c.rate);
        EXPECT_DOUBLE_EQ(r.hopSeconds, double(c.seg) / c.rate);
    }
}

TEST(StreamAnalyzer, ShortFilesUseFourShorterSegmentsAndOneShortTermWindow) {
    // 0.2 s: four 50 ms segments, one 400 ms-style window over the whole file.
    const auto r = measure({sine(1000, 0.5, 48000, 9600)}, 48000);
    EXPECT_DOUBLE_EQ(r.hopSeconds, 0.05);
    EXPECT_EQ(r.momentary.size(), 1u);
    EXPECT_EQ(r.shortTerm.size(), 1u);
    EXPECT_TRUE(r.integrated);

    // 2 s: twenty 100 ms segments, 17 momentary windows, one short-term window of all twenty.
    const auto two = measure({sine(1000, 0.5, 48000, 96000)}, 48000);
    EXPECT_EQ(two.momentary.size(), 17u);
    EXPECT_EQ(two.shortTerm.size(), 1u);
    EXPECT_DOUBLE_EQ(two.hopSeconds, 0.1);

    // Fewer than four frames: one-frame segments.
    StreamAnalyzer tiny(48000, 1, 3, 2000);
    EXPECT_EQ(tiny.segmentFrames(), 1);
}

TEST(StreamAnalyzer, SteadyProgrammeHasNoRangeAndTheLoudestWindowIsFound) {
    const auto steady = measure({sine(1000, 0.3, 48000, 10 * 48000)}, 48000);
    EXPECT_NEAR(steady.lra, 0.0, 1e-9);

    // A loud 400 ms burst starting at 6.0 s in quiet tone: only the window starting there holds all of it.
    auto x = sine(1000, 0.01, 48000, 10 * 48000);
    for (size_t i = 6 * 48000; i < 6 * 48000 + 19200; ++i) x[i] *= 50;
    const auto r = measure({x}, 48000);
    EXPECT_DOUBLE_EQ(r.loudestTime, 6.0);
    EXPECT_NEAR(r.momentaryMax, -3.01 + 20 * std::log10(0.5), 0.05);
    EXPECT_FLOAT_EQ(r.momentary[60], float(r.momentaryMax));
    EXPECT_GT(r.shortTermMax, r.momentary[0] + 10);
}

TEST(StreamAnalyzer, AFinalPartialSegmentCountsForLevelsButNotForLoudness) {
    // 1 s of quiet tone, then 30 ms of a loud one: past the last whole segment.
    auto x = sine(1000, 0.01, 48000, 48000 + 1440);
    for (size_t i = 48000; i < x.size(); ++i) x[i] = (i % 2 ? 0.9f : -0.9f);
    x.back() = 0.5f; // the tail ends loud
    const auto r = measure({x}, 48000);
    const auto quiet = measure({sine(1000, 0.01, 48000, 48000)}, 48000);
    ASSERT_TRUE(r.integrated && quiet.integrated);
    EXPECT_NEAR(*r.integrated, *quiet.integrated, 1e-9);
    EXPECT_EQ(r.momentary.size(), quiet.momentary.size());
    EXPECT_NEAR(r.samplePeakDB, 20 * std::log10(0.9), 1e-6);
    EXPECT_GT(r.rmsDB, quiet.rmsDB + 10);
    EXPECT_DOUBLE_EQ(r.silenceTail, 0.0);
    EXPECT_DOUBLE_EQ(r.duration, double(x.size()) / 48000);
}

TEST(StreamAnalyzer, SilenceHasNoLoudnessAndFlatSeries) {
    const Channels silence(2, std::vector<float>(3 * 48000, 0.0f));
    const auto r = measure(silence, 48000);
    EXPECT_FALSE(r.integrated);
    EXPECT_EQ(r.lra, 0.0);
    const double ninf = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(r.momentaryMax, ninf);
    EXPECT_EQ(r.shortTermMax, ninf);
    EXPECT_EQ(r.truePeakDB, ninf);
    EXPECT_EQ(r.samplePeakDB, ninf);
    EXPECT_EQ(r.rmsDB, ninf);
    EXPECT_DOUBLE_EQ(r.loudestTime, 0.0);
    for (float v : r.momentary) EXPECT_EQ(v, -90.0f);
    for (float v : r.shortTerm) EXPECT_EQ(v, -90.0f);
    EXPECT_DOUBLE_EQ(r.silenceHead, 0.0);
    EXPECT_DOUBLE_EQ(r.silenceTail, 0.0);
}

TEST(StreamAnalyzer, NothingFedGivesNoResult) {
    StreamAnalyzer a(48000, 2, 0, 2000);
    EXPECT_FALSE(a.finish());
    float x = 0.5f;
    const float* p[2] = {&x, &x};
    a.feed(p, 0);
    EXPECT_FALSE(a.finish());
    const auto wf = a.waveform(20);
    ASSERT_EQ(wf.size(), 2u);
    EXPECT_EQ(wf[0].max->size(), 1u);
    EXPECT_EQ(wf[0].max->front(), 0.0);
}

// ---- Peaks, DC, clipping and silence ---------------------------------------------------------------

TEST(StreamAnalyzer, ClippingCountsFromExactly09999) {
    std::vector<float> x(48000, 0.1f);
    x[100] = 0.9999f;
    x[200] = -0.9999f;
    x[300] = 0.99989f;
    x[400] = 1.5f;
    EXPECT_EQ(measure({x}, 48000).clippedSamples, 3);
    std::vector<float> y(48000, 0.1f);
    y[10] = 0.99989f;
    EXPECT_EQ(measure({y}, 48000).clippedSamples, 0);
}

// Runs of clipped samples, per channel: a run cut by a block (or inner run) boundary stays one run,
// either sign clips, and 0.99989 ends a run.
TEST(StreamAnalyzer, ClipRunsArePerChannelAndSurviveBlockBoundaries) {
    std::vector<float> left(48000, 0.1f), right(48000, 0.1f);
    for (int i = 100; i < 103; ++i) left[size_t(i)] = 1.0f;
    left[103] = -0.9999f;            // the other sign continues the run
    left[104] = 0.99989f;            // below the threshold: the run ends here
    left[105] = 1.0f;                // a run of its own
    for (int i = 4090; i < 4110; ++i) left[size_t(i)] = -1.0f; // across the 4096-frame inner runs
    for (int i = 23990; i < 24010; ++i) right[size_t(i)] = 1.0f; // across the 24000-frame blocks
    for (int64_t block : {int64_t(48000), int64_t(24000), int64_t(7)}) {
        const LoudnessResult r = feedAll({left, right}, 48000, block).finish().value();
        ASSERT_EQ(r.clipRuns.size(), 2u);
        const std::vector<ClipRun> l{{100 / 48000.0, 104 / 48000.0}, {105 / 48000.0, 106 / 48000.0},
                                     {4090 / 48000.0, 4110 / 48000.0}};
        EXPECT_EQ(r.clipRuns[0], l) << block;
        EXPECT_EQ(r.clipRuns[1], (std::vector<ClipRun>{{23990 / 48000.0, 24010 / 48000.0}})) << block;
        EXPECT_EQ(r.clipRunCount, 4) << block;
        EXPECT_EQ(r.clippedSamples, 4 + 1 + 20 + 20) << block;
    }
}

// A file clipped every few samples in 50 bursts: the kept runs stay bounded, still cover every
// clipped sample, keep the bursts apart, and the count is of the runs found.
TEST(ClipRunList, MergesPastTheCapButCountsEveryRun) {
    ClipRunList list(64);
    std::vector<ClipRunList::Run> all;
    for (int64_t i = 0; i < 10000; ++i) {
        const int64_t start = (i / 200) * 100000 + (i % 200) * 10 + (i % 3), end = start + 1 + (i % 4);
        all.push_back({start, end});
        list.add(start, end);
    }
    list.add(all.back().end, all.back().end + 5); // touches the last run: the same run
    all.back().end += 5;
    EXPECT_EQ(list.count(), 10000);
    const auto& kept = list.runs();
    ASSERT_EQ(kept.size(), 50u) << "one per burst";
    for (size_t k = 1; k < kept.size(); ++k) EXPECT_GT(kept[k].start, kept[k - 1].end);
    size_t k = 0;
    for (const auto& run : all) {
        while (k < kept.size() && kept[k].end < run.end) ++k;
        ASSERT_LT(k, kept.size());
        EXPECT_LE(kept[k].start, run.start);
    }
    EXPECT_EQ(kept.front().start, 0);
    EXPECT_EQ(kept.back().end, all.back().end);
    EXPECT_LT(list.mergeGap(), 100000 - 2000);
    // Below the cap nothing is merged.
    ClipRunList small(64);
    small.add(10, 12);
    small.add(13, 14);
    EXPECT_EQ(small.runs(), (std::vector<ClipRunList::Run>{{10, 12}, {13, 14}}));
    EXPECT_EQ(small.mergeGap(), 0);
}

TEST(StreamAnalyzer, LevelsRmsAndDcFollowTheirDefinitions) {
    // Left: constant 0.25 (DC 0.25); right: a square wave of ±0.5 (no DC).
    const int64_t n = 48000;
    std::vector<float> left(size_t(n), 0.25f), right(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) right[size_t(i)] = (i / 24) % 2 ? 0.5f : -0.5f;
    const auto r = measure({left, right}, 48000);
    EXPECT_NEAR(r.samplePeakDB, 20 * std::log10(0.5), 1e-9);
    EXPECT_NEAR(r.rmsDB, 10 * std::log10((0.25 * 0.25 + 0.5 * 0.5) / 2), 1e-9);
    EXPECT_NEAR(r.dcOffset, 0.25, 1e-9);
    EXPECT_GE(r.truePeakDB, r.samplePeakDB);
}

TEST(StreamAnalyzer, TruePeakFindsThePeakBetweenSamples) {
    // A quarter-rate sine at 45° phase: every sample sits at 0.707 of the peak, 3 dB below it.
    const double peak = 0.5;
    const auto x = sine(12000, peak, 48000, 48000, M_PI / 4);
    const auto r = measure({x}, 48000);
    EXPECT_NEAR(r.samplePeakDB, 20 * std::log10(peak) - 3.01, 0.01);
    // EBU Tech 3341 true-peak tolerance: +0.2 / -0.4 dB.
    EXPECT_LE(r.truePeakDB, 20 * std::log10(peak) + 0.2);
    EXPECT_GE(r.truePeakDB, 20 * std::log10(peak) - 0.4);

    // A low tone's peak is on the samples: true peak equals sample peak.
    const auto low = measure({sine(100, 0.5, 48000, 48000)}, 48000);
    EXPECT_NEAR(low.truePeakDB, low.samplePeakDB, 0.01);
}

TEST(StreamAnalyzer, SilenceThresholdIsStrictAndSpansAllChannels) {
    const int64_t n = 4 * 48000;
    // Head: 1.5 s of digital silence, then samples of exactly 0.001 (silent) until 2.0 s.
    std::vector<float> x(size_t(n), 0.3f);
    std::fill(x.begin(), x.begin() + 72000, 0.0f);
    std::fill(x.begin() + 72000, x.begin() + 96000, 0.001f);
    std::fill(x.end() - 4800, x.end(), 0.0f);
    const auto r = measure({x}, 48000);
    EXPECT_DOUBLE_EQ(r.silenceHead, 2.0);
    EXPECT_DOUBLE_EQ(r.silenceTail, 0.1);

    std::vector<float> head(size_t(n), 0.2f);
    std::fill(head.begin(), head.begin() + 72000, 0.0f);
    EXPECT_DOUBLE_EQ(measure({head}, 48000).silenceHead, 1.5);

    // Right starts at 1.0 s, left at 2.0 s: the head ends at 1.0 s in either channel order, even when
    // both starts fall into one block.
    std::vector<float> early(size_t(n), 0.2f), late(size_t(n), 0.2f);
    std::fill(early.begin(), early.begin() + 48000, 0.0f);
    std::fill(late.begin(), late.begin() + 96000, 0.0f);
    for (int64_t block : {int64_t(48000), n}) {
        EXPECT_DOUBLE_EQ(measure({late, early}, 48000, block).silenceHead, 1.0);
        EXPECT_DOUBLE_EQ(measure({early, late}, 48000, block).silenceHead, 1.0);
    }
}

// ---- Block boundaries -------------------------------------------------------------------------------

TEST(StreamAnalyzer, ResultsDoNotDependOnHowTheFileIsCutIntoBlocks) {
    // Noise with a moving level and an isolated inter-sample peak, fed whole and in awkward blocks
    // (down to single frames, where the true-peak tail spans several earlier blocks).
    const int64_t n = 3 * 44100 + 777;
    auto left = whiteNoise(0.3, n, 3), right = whiteNoise(0.2, n, 4);
    for (int64_t i = 0; i < n; ++i) left[size_t(i)] *= float(0.5 + 0.5 * std::sin(double(i) / 9000));
    const int64_t at = 44100 + 5;
    left[size_t(at)] = 0.95f, left[size_t(at + 1)] = 0.95f, left[size_t(at + 2)] = -0.95f, left[size_t(at + 3)] = -0.95f;
    const Channels ch{left, right};
    const auto whole = measure(ch, 44100, n);
    for (int64_t block : {int64_t(1), int64_t(7), int64_t(11), int64_t(4409), int64_t(65536)}) {
        // Small blocks only around the peak, to keep the test quick.
        const int64_t start = block < 100 ? at - 2000 : 0;
        const int64_t stop = block < 100 ? at + 2000 : n;
        StreamAnalyzer a(44100, 2, n, 2000);
        if (start > 0) a.feed(pointers(ch).data(), start);
        for (int64_t g = start; g < stop; g += block) a.feed(pointers(ch, g).data(), std::min(block, stop - g));
        if (stop < n) a.feed(pointers(ch, stop).data(), n - stop);
        const auto r = *a.finish();
        SCOPED_TRACE(block);
        ASSERT_TRUE(r.integrated);
        EXPECT_NEAR(*r.integrated, *whole.integrated, 1e-9);
        EXPECT_NEAR(r.lra, whole.lra, 1e-9);
        EXPECT_DOUBLE_EQ(r.truePeakDB, whole.truePeakDB);
        EXPECT_DOUBLE_EQ(r.samplePeakDB, whole.samplePeakDB);
        EXPECT_NEAR(r.rmsDB, whole.rmsDB, 1e-9);
        expectSameSeries(r.momentary, whole.momentary);
    }
    EXPECT_GT(whole.truePeakDB, whole.samplePeakDB + 0.5) << "the peak lies between the samples";
}

TEST(StreamAnalyzer, WideAndBaselineKernelsAgree) {
    const int64_t n = 2 * 48000 + 13;
    Channels ch;
    for (uint32_t s = 1; s <= 6; ++s) ch.push_back(whiteNoise(0.4, n, s));
    ch[2][1000] = 1.0f;
    LoudnessKernels::allowWide(false);
    const auto base = measure(ch, 48000, 20000);
    LoudnessKernels::allowWide(true);
    const auto wide = measure(ch, 48000, 20000);
    ASSERT_TRUE(base.integrated && wide.integrated);
    EXPECT_NEAR(*base.integrated, *wide.integrated, 1e-9);
    EXPECT_NEAR(base.truePeakDB, wide.truePeakDB, 1e-5);
    EXPECT_NEAR(base.rmsDB, wide.rmsDB, 1e-9);
    EXPECT_NEAR(base.dcOffset, wide.dcOffset, 1e-12);
    EXPECT_EQ(base.samplePeakDB, wide.samplePeakDB);
    EXPECT_EQ(base.clippedSamples, wide.clippedSamples);
}

// The meter's interpolators, built as the analyzer builds them.
LoudnessKernels::Kernels truePeakKernels() {
    LoudnessKernels::Kernels k{};
    for (size_t j = 0; j < 3; ++j) {
        float sum = 0;
        for (size_t p = 0; p < 12; ++p) {
            const double px = M_PI * (double(int(p) - 5) - 0.25 * double(j + 1));
            k[j][p] = float(std::sin(px) / px * 0.5 * (1.0 + std::cos(px / 6.5)));
            sum += k[j][p];
        }
        for (float& tap : k[j]) tap /= sum;
    }
    return k;
}

TEST(LoudnessKernels, InterpolatedPeakSkipsOnlyWhatCannotRaiseTheFloor) {
    // Signals where the true peak sits between samples, where nothing exceeds the samples, and where
    // one step of dense loud samples holds the only output above the others.
    const int64_t n = 4096;
    auto signal = [&](auto f) {
        std::vector<float> e(size_t(n + 11));
        for (int64_t i = 0; i < n + 11; ++i) e[size_t(i)] = f(i);
        return e;
    };
    const auto noise = whiteNoise(1.0, n + 11, 9);
    struct Case {
        const char* name;
        std::vector<float> e;
    };
    const std::vector<Case> cases = {
        {"full-scale white noise", noise},
        {"quarter-rate sine at 45 degrees", signal([](int64_t i) { return float(0.9 * std::sin(M_PI / 2 * double(i) + M_PI / 4)); })},
        {"half-rate square", signal([](int64_t i) { return i % 2 ? 1.0f : -1.0f; })},
        {"inter-sample peak in quiet noise", signal([&](int64_t i) {
             return i >= 2001 && i < 2005 ? (i < 2003 ? 0.95f : -0.95f) : 0.05f * noise[size_t(i)];
         })},
        {"denormals", signal([](int64_t i) { return float(i % 7) * 1e-40f; })},
        {"silence", signal([](int64_t) { return 0.0f; })},
    };
    const auto k = truePeakKernels();
    for (bool wide : {false, true}) {
        LoudnessKernels::allowWide(wide);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (wide ? ", wide" : ", baseline"));
            float magnitude = 0;
            for (float v : c.e) magnitude = std::max(magnitude, std::fabs(v));
            const float all = LoudnessKernels::interpolatedPeak(c.e.data(), n, k);
            // Floors around the answer, where a bound that is off by a rounding would show.
            for (float floor : {0.0f, 0.5f * all, 0.99f * all, std::nextafter(all, 0.0f), all, 1.01f * all, 2.0f * all}) {
                const float skipping = LoudnessKernels::interpolatedPeak(c.e.data(), n, k, floor, magnitude);
                EXPECT_EQ(std::max(floor, skipping), std::max(floor, all)) << "floor " << floor;
            }
        }
    }
    LoudnessKernels::allowWide(true);
    // The wide build against the baseline, and both against a plain double-precision sum.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double expected = 0;
        for (int64_t i = 0; i < n; ++i)
            for (const auto& kernel : k) {
                double s = 0;
                for (size_t p = 0; p < 12; ++p) s += double(c.e[size_t(i) + p]) * double(kernel[p]);
                expected = std::max(expected, std::fabs(s));
            }
        for (bool wide : {false, true}) {
            LoudnessKernels::allowWide(wide);
            EXPECT_NEAR(LoudnessKernels::interpolatedPeak(c.e.data(), n, k), expected, 1e-6 * expected + 1e-44);
        }
    }
    LoudnessKernels::allowWide(true);
}

TEST(LoudnessKernels, KWeightingAgreesWideAndBaselineAndAloneAcrossCuts) {
    // Two channels through the filter in runs of awkward lengths (0 to a few thousand samples), the
    // state carried across them: the wide build and the baseline give the same energies and states,
    // and the left channel filtered alone gives exactly what it gives as one of the pair.
    const std::array<double, 10> c{1.53512485959, -2.69169618941, 1.19839281085, -1.69065929318, 0.732480774216,
                                   1, -2, 1, -1.99004745483, 0.990072250366};
    const int64_t n = 9000;
    auto left = whiteNoise(1.0, n, 5), right = whiteNoise(0.3, n, 6);
    std::fill(right.begin() + 3000, right.begin() + 5000, 0.0f); // one channel silent for a while
    left[100] = 1.0f, left[101] = -1.0f;
    struct Run {
        std::array<double, 6> s0{}, s1{};
        std::vector<double> energies;
    };
    auto filter = [&](bool wide) {
        LoudnessKernels::allowWide(wide);
        Run r;
        std::array<double, 6> alone{};
        int64_t at = 0;
        for (int64_t len : {int64_t(0), int64_t(1), int64_t(2), int64_t(3), int64_t(4096), int64_t(1), int64_t(0),
                            int64_t(777), int64_t(4120)}) {
            double e0 = -1, e1 = -1, e = -1;
            LoudnessKernels::kWeightPair(c, r.s0, r.s1, left.data() + at, right.data() + at, len, e0, e1);
            LoudnessKernels::kWeightOne(c, alone, left.data() + at, len, e);
            EXPECT_EQ(e, e0) << "run of " << len << (wide ? ", wide" : ", baseline");
            EXPECT_EQ(alone, r.s0) << "run of " << len << (wide ? ", wide" : ", baseline");
            r.energies.push_back(e0), r.energies.push_back(e1);
            at += len;
        }
        EXPECT_EQ(at, n);
        return r;
    };
    const Run base = filter(false), wide = filter(true);
    LoudnessKernels::allowWide(true);
    for (size_t i = 0; i < base.energies.size(); ++i)
        // The wide build rounds multiply-adds once: a filter tail decaying in silence differs in its
        // last digits, far below anything a loudness reading shows.
        EXPECT_NEAR(wide.energies[i], base.energies[i], 1e-12 * (1 + std::fabs(base.energies[i]))) << "run " << i / 2;
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(wide.s0[i], base.s0[i], 1e-12) << i;
        EXPECT_NEAR(wide.s1[i], base.s1[i], 1e-12) << i;
    }
}

// ---- Waveform -------------------------------------------------------------------------------------

TEST(StreamAnalyzer, WaveformShowsTheLoudestPeakAtFullHeightUpToTheGainLimit) {
    struct Case {
        double peak;
        double drawn;
    };
    for (const auto& c : {Case{0.01, 0.2}, Case{0.5, 1.0}, Case{0.0, 0.0}}) {
        const auto x = sine(50, c.peak, 48000, 48000);
        const auto wf = feedAll({x}, 48000, 48000, 100).waveform(20);
        ASSERT_EQ(wf.size(), 1u);
        ASSERT_EQ(wf[0].max->size(), 100u);
        double hi = 0, lo = 0;
        for (double v : *wf[0].max) hi = std::max(hi, v);
        for (double v : *wf[0].min) lo = std::min(lo, v);
        EXPECT_NEAR(hi, c.drawn, 1e-4) << c.peak;
        EXPECT_NEAR(lo, -c.drawn, 1e-4) << c.peak;
    }
}

TEST(StreamAnalyzer, WaveformBucketsFillOnlyWhenComplete) {
    // 1000 frames in 10 buckets of 100; after 250 frames two buckets are complete.
    std::vector<float> x(1000, 0.5f);
    StreamAnalyzer a(48000, 1, 1000, 10);
    const float* p = x.data();
    a.feed(&p, 250);
    const auto wf = a.waveform(20);
    ASSERT_EQ(wf[0].max->size(), 10u);
    EXPECT_EQ((*wf[0].max)[1], 1.0);
    EXPECT_EQ((*wf[0].max)[2], 0.0) << "the bucket in progress stays flat";
    EXPECT_EQ((*wf[0].min)[0], 1.0) << "min of a constant 0.5, times gain 2";
}

} // namespace

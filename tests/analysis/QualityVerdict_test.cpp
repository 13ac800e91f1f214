// The quality verdict: every rule, its boundary, and the order of the reasons.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <functional>
#include <limits>

#include "analysis/QualityVerdict.h"

using namespace quorvel;
using ::testing::ElementsAreArray;

namespace {

// Seconds and rate go straight into the audio record, so passing nullopt leaves either one unset.
// The corrupt flag starts false, so only the case that wants it turns it on.
Analysis fileOf(std::optional<double> seconds, std::optional<int64_t> rate = 48000) {
    Analysis a;
    a.audio = AudioInfo{};
    a.audio->duration_sec = seconds;
    a.audio->sample_rate = rate;
    a.flags = FlagsInfo{};
    a.flags->possibly_corrupt = false;
    return a;
}

// A clean loudness result of a 10-second file.
LoudnessResult cleanLoudness() {
    LoudnessResult l;
    l.integrated = -20;
    l.lra = 3;
    // A finite sample peak keeps the silent rule off; the silent case sets it to minus infinity
    // instead.
    l.samplePeakDB = -3;
    l.truePeakDB = -2.9;
    // 0.001 is well under 0.02, the largest DC offset the cases still rate as fine.
    l.dcOffset = 0.001;
    l.duration = 10;
    // The 10th percentile of these 97 values is -20, which is above -35. So the high-noise-floor
    // rule is held off only by LRA 3, which is not above 6; the cases that test the floor raise
    // the LRA to 7.
    l.momentary.assign(97, -20.0f);
    return l;
}

AcousticFeatures withHum(bool hum) {
    AcousticFeatures f;
    f.humDetected = hum;
    return f;
}

// Each case names its file, an optional edit of cleanLoudness(), the acoustic features, and the
// expected rating and reasons. The reasons are compared in order, so each case also pins down the
// order of the rules.
struct Case {
    const char* name;
    Analysis analysis;
    std::function<void(LoudnessResult&)> loudness; // null: no loudness result
    std::optional<AcousticFeatures> features;
    const char* rating;
    std::vector<std::string> reasons;
};

const std::string kClean = "clean — no clipping, hum or dead air";

// gtest calls this when a parameter fails, so a failure prints the case name rather than the raw
// bytes of a struct holding a std::function.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Verdict : public ::testing::TestWithParam<Case> {};

TEST_P(Verdict, RatingAndReasons) {
    const Case& c = GetParam();
    std::optional<LoudnessResult> l;
    // A mutator starts from the clean result, so each case differs from a good file only in the
    // fields it edits.
    if (c.loudness) {
        l = cleanLoudness();
        c.loudness(*l);
    }
    const auto v = QualityVerdict::evaluate(c.analysis, l, c.features);
    EXPECT_EQ(v.rating, c.rating);
    // ElementsAreArray also checks the count, so an extra reason such as kClean beside a real
    // problem fails the case.
    EXPECT_THAT(v.reasons, ElementsAreArray(c.reasons));
}

// none passes the clean loudness through unchanged, unlike nullptr, which gives evaluate no
// loudness result at all.
auto none = [](LoudnessResult&) {};

INSTANTIATE_TEST_SUITE_P(
    Rules, Verdict,
    ::testing::Values(
        Case{"clean", fileOf(10), none, withHum(false), "good", {kClean}},
        Case{"metadata alone", fileOf(10), nullptr, std::nullopt, "good", {kClean}},
        Case{"0.3 s", fileOf(0.3), none, withHum(false), "unusable", {"under 0.5 s"}},
        Case{"0.5 s is very short, not unusable", fileOf(0.5), none, std::nullopt, "needs_polishing", {"very short (<3 s)"}},
        Case{"1.2 s", fileOf(1.2), none, std::nullopt, "needs_polishing", {"very short (<3 s)"}},
        Case{"3 s is long enough", fileOf(3), none, std::nullopt, "good", {kClean}},
        Case{"no audio record counts as 0 s", Analysis{}, nullptr, std::nullopt, "unusable", {"under 0.5 s"}},
        Case{"corrupt before short", [] { auto a = fileOf(0.1); a.flags->possibly_corrupt = true; return a; }(),
             nullptr, std::nullopt, "unusable", {"possibly corrupt", "under 0.5 s"}},
        Case{"silent, polishing reasons dropped", fileOf(10),
             [](LoudnessResult& l) { l.samplePeakDB = -std::numeric_limits<double>::infinity(); l.dcOffset = 0.5; },
             withHum(true), "unusable", {"silent"}},
        Case{"-80 dBFS is not silent", fileOf(10), [](LoudnessResult& l) { l.samplePeakDB = -80; }, std::nullopt,
             "good", {kClean}},
        Case{"4,800 clipped of 480,000 frames", fileOf(10), [](LoudnessResult& l) { l.clippedSamples = 4800; },
             std::nullopt, "needs_polishing", {"clipping"}},
        Case{"4,801 clipped", fileOf(10), [](LoudnessResult& l) { l.clippedSamples = 4801; }, std::nullopt,
             "needs_polishing", {"heavy clipping"}},
        Case{"clip ratio uses the file's rate", fileOf(10, 44100), [](LoudnessResult& l) { l.clippedSamples = 4800; },
             std::nullopt, "needs_polishing", {"heavy clipping"}},
        Case{"no rate counts as 48 kHz", fileOf(10, std::nullopt), [](LoudnessResult& l) { l.clippedSamples = 4800; },
             std::nullopt, "needs_polishing", {"clipping"}},
        Case{"clipping at 0 s shows only the unusable reason", fileOf(0),
             [](LoudnessResult& l) { l.clippedSamples = 3; }, std::nullopt, "unusable", {"under 0.5 s"}},
        Case{"DC offset 0.02 is fine", fileOf(10), [](LoudnessResult& l) { l.dcOffset = 0.02; }, std::nullopt,
             "good", {kClean}},
        Case{"DC offset 0.0201", fileOf(10), [](LoudnessResult& l) { l.dcOffset = 0.0201; }, std::nullopt,
             "needs_polishing", {"DC offset 2.0%"}},
        Case{"DC offset 0.035", fileOf(10), [](LoudnessResult& l) { l.dcOffset = 0.035; }, std::nullopt,
             "needs_polishing", {"DC offset 3.5%"}},
        Case{"2 s file, 1.9 s silent: too short for the dead-air rule", fileOf(2),
             [](LoudnessResult& l) { l.silenceHead = 1.9; }, std::nullopt, "needs_polishing", {"very short (<3 s)"}},
        Case{"25 % dead air", fileOf(10), [](LoudnessResult& l) { l.silenceHead = 1.5; l.silenceTail = 1.0; },
             std::nullopt, "good", {kClean}},
        Case{"26 % dead air", fileOf(10), [](LoudnessResult& l) { l.silenceHead = 1.6; l.silenceTail = 1.0; },
             std::nullopt, "needs_polishing", {"lots of dead air — trim"}},
        Case{"20 loud momentary values are too few", fileOf(10),
             [](LoudnessResult& l) { l.momentary.assign(20, -30.0f); l.lra = 7; }, std::nullopt, "good", {kClean}},
        Case{"21 values, 10th percentile -30, LRA 7", fileOf(10),
             [](LoudnessResult& l) { l.momentary.assign(21, -30.0f); l.momentary[0] = -60; l.momentary[1] = -60; l.lra = 7; },
             std::nullopt, "needs_polishing", {"high noise floor"}},
        Case{"10th percentile is entry n/10 of the sorted series", fileOf(10),
             [](LoudnessResult& l) {
                 // Sorted, the 30 values start with the three -60s, so entry 30/10 = 3 is -20:
                 // above -35, and with LRA 7 the floor rule fires. The next case's four -60s make
                 // entry 3 quiet and the file good.
                 l.momentary.assign(30, -20.0f);
                 for (int i : {3, 9, 17}) l.momentary[size_t(i)] = -60; // three quiet values: entry 3 is loud
                 l.lra = 7;
             },
             std::nullopt, "needs_polishing", {"high noise floor"}},
        Case{"quiet 10th percentile", fileOf(10),
             [](LoudnessResult& l) { l.momentary.assign(30, -20.0f); for (int i = 0; i < 4; ++i) l.momentary[size_t(i)] = -60; l.lra = 7; },
             std::nullopt, "good", {kClean}},
        Case{"floor exactly -35", fileOf(10), [](LoudnessResult& l) { l.momentary.assign(30, -35.0f); l.lra = 7; },
             std::nullopt, "good", {kClean}},
        Case{"LRA exactly 6", fileOf(10), [](LoudnessResult& l) { l.momentary.assign(30, -30.0f); l.lra = 6; },
             std::nullopt, "good", {kClean}},
        Case{"empty momentary series", fileOf(10), [](LoudnessResult& l) { l.momentary.clear(); l.lra = 20; },
             std::nullopt, "good", {kClean}},
        Case{"hum after DC offset", fileOf(10), [](LoudnessResult& l) { l.dcOffset = 0.05; }, withHum(true),
             "needs_polishing", {"DC offset 5.0%", "mains hum"}},
        Case{"every polishing reason in rule order", fileOf(2.5),
             [](LoudnessResult& l) {
                 // At 2.5 s, 10 clipped samples of 120,000 frames stay well under the 1 % that
                 // first counts as heavy, and 0.03 is over the 0.02 DC limit. The short-file
                 // reason is listed last, after hum.
                 l.clippedSamples = 10;
                 l.dcOffset = 0.03;
                 // A 1 s head is 40 % of 2.5 s, over the 25 % that the 10 s cases allow, and 2.5 s
                 // is long enough for the dead-air rule to apply.
                 l.silenceHead = 1;
                 // 25 values, more than the 20 the floor rule needs, all at -10 with LRA 9, give a
                 // high noise floor.
                 l.momentary.assign(25, -10.0f);
                 l.lra = 9;
             },
             withHum(true), "needs_polishing",
             {"clipping", "DC offset 3.0%", "lots of dead air — trim", "high noise floor", "mains hum",
              "very short (<3 s)"}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so every other character of
        // the case name becomes '_'. The unsigned char cast keeps isalnum defined for bytes above
        // 127.
        std::string n;
        for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n;
    });

} // namespace

// The clipboard report and the number formatting the loudness view shares with it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/LoudnessReport.h"

using namespace quorvel;

namespace {

// Minus infinity, which the formatter must print as a dash just as it does NaN and an absent
// value.
constexpr double ninf = -std::numeric_limits<double>::infinity();

// Values are chosen so each derived figure checks by hand: PSR = true peak − short-term max =
// −0.96 + 17.25 = 16.29 → "16.3"; PLR = −0.96 + 23.04 = 22.08 → "22.1"; crest = sample peak − RMS
// = −1.21 + 25.55 = 24.34 → "24.3"; DC 0.00012 is 0.012 % → "0.01%".
LoudnessResult typical() {
    LoudnessResult r;
    r.integrated = -23.04;
    r.lra = 7.46;
    r.shortTermMax = -17.25;
    r.momentaryMax = -14.96;
    r.truePeakDB = -0.96;
    r.samplePeakDB = -1.21;
    r.rmsDB = -25.55;
    r.dcOffset = 0.00012;
    r.clippedSamples = 3;
    r.loudestTime = 12.345;
    r.silenceHead = 0.5;
    r.silenceTail = 1.994;
    return r;
}

TEST(LoudnessReport, TwelveAlignedLines) {
    EXPECT_EQ(LoudnessReport::reportText(typical(), "Door Slam 01.wav"),
              "Door Slam 01.wav\n"
              "Integrated loudness : -23.0 LUFS\n"
              "Loudness range      : 7.5 LU\n"
              "Short-term max      : -17.2 LUFS\n"
              "Momentary max       : -15.0 LUFS\n"
              "True peak max       : -1.0 dBTP\n"
              "Sample peak         : -1.2 dBFS\n"
              "PSR (peak/short-term): 16.3 dB\n"
              "PLR (peak/loudness) : 22.1 dB\n"
              "RMS -25.6 dBFS · Crest 24.3 dB · DC 0.01% · Clipped samples 3\n"
              "Loudest moment      : 12.35s\n"
              "Silence head/tail   : 0.50s / 1.99s");
}

// A default-constructed result has levels at minus infinity, so every level and every figure built
// from them prints a dash, while the loudness range, DC, clip count and times print as zeros.
TEST(LoudnessReport, AbsentAndNonFiniteValuesReadAsDash) {
    LoudnessResult silent; // no integrated loudness, every level minus infinity
    const std::string text = LoudnessReport::reportText(silent, "quiet.wav");
    EXPECT_EQ(text,
              "quiet.wav\n"
              "Integrated loudness : — LUFS\n"
              "Loudness range      : 0.0 LU\n"
              "Short-term max      : — LUFS\n"
              "Momentary max       : — LUFS\n"
              "True peak max       : — dBTP\n"
              "Sample peak         : — dBFS\n"
              "PSR (peak/short-term): — dB\n"
              "PLR (peak/loudness) : — dB\n"
              "RMS — dBFS · Crest — dB · DC 0.00% · Clipped samples 0\n"
              "Loudest moment      : 0.00s\n"
              "Silence head/tail   : 0.00s / 0.00s");

    // PLR needs the integrated loudness and so is absent without it, while PSR uses only true peak
    // and short-term max and still exists.
    auto noIntegrated = typical();
    noIntegrated.integrated.reset();
    EXPECT_FALSE(LoudnessReport::plr(noIntegrated));
    EXPECT_TRUE(LoudnessReport::psr(noIntegrated));
    // With no result at all the report is just the file name, without a trailing newline.
    EXPECT_EQ(LoudnessReport::reportText(std::nullopt, "only-the-name.wav"), "only-the-name.wav");
}

TEST(LoudnessReport, NumberFormatting) {
    using LoudnessReport::format;
    using LoudnessReport::formatSigned;
    EXPECT_EQ(format(-23.04), "-23.0");
    EXPECT_EQ(format(0.00012 * 100, 2), "0.01");
    EXPECT_EQ(format(std::nullopt), "—");
    EXPECT_EQ(format(ninf), "—");
    EXPECT_EQ(format(std::nan("")), "—");
    // In fixed notation with one decimal, 1e300 has 301 integer digits, so "-", 301 digits, "."
    // and one decimal make 304 characters.
    EXPECT_EQ(format(-1e300).size(), 304u) << "written out in full, as printf does";
    EXPECT_EQ(formatSigned(-16.0 + 23), "+7.0");
    EXPECT_EQ(formatSigned(-16.0 + 14), "-2.0");
    EXPECT_EQ(formatSigned(std::nullopt), "—");
    // Nothing rounds to a negative zero.
    EXPECT_EQ(format(-0.04), "0.0");
    EXPECT_EQ(format(-0.0), "0.0");
    EXPECT_EQ(format(-0.004, 2), "0.00");
    // A value that rounds away from zero keeps its sign: −0.05 becomes "-0.1".
    EXPECT_EQ(format(-0.05, 1), "-0.1");
    // formatSigned adds "+" to anything that rounds to zero, even when it starts negative.
    EXPECT_EQ(formatSigned(-0.01), "+0.0");
    // Crest is sample peak minus RMS, and dcPercent is the DC offset times 100.
    EXPECT_DOUBLE_EQ(LoudnessReport::crest(typical()), -1.21 + 25.55);
    EXPECT_DOUBLE_EQ(LoudnessReport::dcPercent(typical()), 0.012);
}

} // namespace

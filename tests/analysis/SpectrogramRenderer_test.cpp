// Spectrogram images: column positions, the frequency axis, the colour scale relative to each
// channel's loudest level, silent windows, channel counts, failures and cancellation.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>

#include "analysis/SpectrogramRenderer.h"
#include "support/Fixtures.h"

using namespace quorvel;
using namespace quorvel::test;
using namespace quorvel::SpectrogramRenderer;
using ::testing::ElementsAreArray;

namespace {

constexpr int kFft = 2048;
const std::array<uint8_t, 4> kDarkBlue{0, 0, 89, 255}; // (0, 0, 0.35)
const std::array<uint8_t, 4> kWhite{255, 255, 255, 255};

// Pixel at column x and row j counted from the bottom (0 Hz).
std::array<uint8_t, 4> pixel(const SpectrogramImage& img, int x, int fromBottom) {
    const uint8_t* p = img.rgba.data() + (size_t(img.height - 1 - fromBottom) * size_t(img.width) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

bool columnIs(const SpectrogramImage& img, int x, std::array<uint8_t, 4> colour) {
    for (int j = 0; j < img.height; ++j)
        if (pixel(img, x, j) != colour) return false;
    return true;
}

// A window holding a tone centred on a bin: with the periodic Hann window only that bin and its two
// neighbours carry energy.
std::vector<float> binTone(double bin, double amplitude) { return sine(bin, amplitude, kFft, kFft); }

std::vector<float> add(std::vector<float> a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
}

} // namespace

TEST(Spectrogram, ColumnStarts) {
    struct Case {
        int64_t length;
        int width;
        std::vector<int64_t> starts;
    };
    const Case cases[] = {
        {10000, 1, {0}},
        {10000, 2, {0, 7952}},           // first and last full window
        {10000, 3, {0, 3976, 7952}},
        {10000, 4, {0, 2650, 5300, 7950}}, // step rounds down: the last column sits just before the end
        {2049, 4, {0, 1, 1, 1}},          // span 1: step 1, clamped to the last window
        {2050, 3, {0, 1, 2}},
    };
    for (const auto& c : cases)
        EXPECT_THAT(detail::columnStarts(c.length, c.width, kFft), ElementsAreArray(c.starts))
            << c.length << " frames, width " << c.width;
}

TEST(Spectrogram, ColourScale) {
    struct Case {
        double v;
        std::array<uint8_t, 4> rgba;
    };
    const Case cases[] = {
        {0, kDarkBlue}, {-5, kDarkBlue}, {-INFINITY, kDarkBlue}, {NAN, kDarkBlue},
        {0.5, {140, 128, 172, 255}}, // (0.55, 0.5, 0.675)
        {1, kWhite}, {7, kWhite},
        {0.05, {0, 13, 98, 255}},   // red stays clamped at 0 below v = 1/13
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 4> got;
        detail::colour(c.v, got.data());
        EXPECT_EQ(got, c.rgba) << "v = " << c.v;
    }
}

TEST(Spectrogram, LinearFrequencyAxisFromTheBottomRow) {
    // Height 300: row j shows bin ⌊j × 1024 / 300⌋, so the top row shows bin 1020 and the next one 1017.
    const auto img = detail::image({binTone(1020, 0.5)}, 1, 300, kFft);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 1);
    EXPECT_EQ(img->height, 300);
    ASSERT_EQ(img->rgba.size(), 300u * 4);
    EXPECT_EQ(pixel(*img, 0, 299), kWhite);
    EXPECT_EQ(pixel(*img, 0, 298), kDarkBlue);
    EXPECT_EQ(pixel(*img, 0, 0), kDarkBlue);
    // Row 0 of the raster is the top of the image.
    EXPECT_EQ(std::vector<uint8_t>(img->rgba.begin(), img->rgba.begin() + 4), std::vector<uint8_t>(kWhite.begin(), kWhite.end()));
}

TEST(Spectrogram, LevelsAreFortyLog10OfTheMagnitudeInANinetyUnitWindow) {
    // Height 1024: row j shows bin j. A tone 20 dB below the loudest sits 40 units down: v = 50/90.
    const auto img = detail::image({add(binTone(100, 0.5), binTone(300, 0.05))}, 1, 1024, kFft);
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 0, 100), kWhite);
    const auto quieter = pixel(*img, 0, 300);
    EXPECT_NEAR(quieter[1], 255.0 * 50 / 90, 1);
    // A neighbour of the loud bin has half its magnitude: 12 units down.
    EXPECT_NEAR(pixel(*img, 0, 101)[1], 255.0 * 78 / 90, 1);
    // 60 dB down is 120 units, past the window: the quietest colour.
    const auto faint = detail::image({add(binTone(100, 0.5), binTone(300, 0.0005))}, 1, 1024, kFft);
    EXPECT_EQ(pixel(*faint, 0, 300), kDarkBlue);
}

TEST(Spectrogram, SilentWindowsAndUnpaintedColumns) {
    const std::vector<float> silence(kFft, 0.0f);
    // A single loud window among silent ones: the silent columns are dark blue.
    const auto mixed = detail::image({silence, binTone(48, 0.5), silence}, 4, 64, kFft);
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(columnIs(*mixed, 0, kDarkBlue));
    EXPECT_FALSE(columnIs(*mixed, 1, kDarkBlue));
    EXPECT_TRUE(columnIs(*mixed, 2, kDarkBlue));
    EXPECT_TRUE(columnIs(*mixed, 3, {0, 0, 0, 0})) << "a column without a window is not painted";
    // A channel silent in every window is dark blue throughout.
    const auto silent = detail::image({silence, silence}, 2, 16, kFft);
    ASSERT_TRUE(silent);
    EXPECT_TRUE(columnIs(*silent, 0, kDarkBlue) && columnIs(*silent, 1, kDarkBlue));
    // More windows than columns: the extra ones are ignored.
    EXPECT_EQ(detail::image({silence, silence, silence}, 2, 16, kFft)->rgba.size(), 2u * 16 * 4);
    EXPECT_FALSE(detail::image({silence}, 1, 16, 1000)) << "not a power of two";
    EXPECT_FALSE(detail::image({silence}, 1, 16, 1));
}

TEST(Spectrogram, RenderAllReadsTheColumnsOfEveryChannel) {
    TempDir dir;
    // Left: one impulse at frame 7953, the second sample of the last window (the window's first
    // sample has weight 0). Right: a steady tone.
    const int64_t frames = 10000;
    std::vector<float> left(size_t(frames), 0.0f);
    left[7953] = 0.5f;
    const std::string path = dir.file("two.wav");
    writeWav(path, {left, sine(750, 0.5, 48000, frames)}, 48000, 32, true); // 750 Hz: bin 32, row 1

    const auto images = renderAll(path, 2, 32, kFft, [] { return false; });
    ASSERT_EQ(images.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(images[size_t(c)].channel, c);
        EXPECT_EQ(images[size_t(c)].width, 2);
        EXPECT_EQ(images[size_t(c)].height, 32);
        EXPECT_EQ(images[size_t(c)].rgba.size(), 2u * 32 * 4);
    }
    // Columns at 0 and 7952: only the second sees the impulse, whose flat spectrum is the loudest level.
    EXPECT_TRUE(columnIs(images[0], 0, kDarkBlue));
    EXPECT_TRUE(columnIs(images[0], 1, kWhite));
    // The right channel is scaled to its own loudest level.
    EXPECT_EQ(pixel(images[1], 0, 1), kWhite);
    EXPECT_EQ(pixel(images[1], 1, 1), kWhite);
    EXPECT_EQ(pixel(images[1], 1, 0), kDarkBlue);
}

TEST(Spectrogram, LengthLimitsAndChannelCounts) {
    TempDir dir;
    const std::string exact = dir.file("exact.wav"), oneMore = dir.file("one-more.wav"), six = dir.file("six.wav");
    writeWav(exact, {whiteNoise(0.5, 2048)}, 48000);
    writeWav(oneMore, {whiteNoise(0.5, 2049), whiteNoise(0.5, 2049, 2)}, 48000);
    Channels sixCh;
    for (uint32_t c = 0; c < 6; ++c) sixCh.push_back(whiteNoise(0.5, 48000, c + 1));
    writeWav(six, sixCh, 48000);
    auto never = [] { return false; };

    EXPECT_TRUE(renderAll(exact, 10, 10, kFft, never).empty());
    EXPECT_EQ(renderAll(oneMore, 10, 10, kFft, never).size(), 2u);
    const auto sixImages = renderAll(six, 3, 5, kFft, never);
    ASSERT_EQ(sixImages.size(), 6u);
    EXPECT_EQ(sixImages[5].channel, 5);
    // A smaller transform fits a shorter file.
    EXPECT_EQ(renderAll(exact, 10, 10, 1024, never).size(), 1u);
}

TEST(Spectrogram, FailuresAndCancellationGiveNoImages) {
    TempDir dir;
    const std::string path = dir.file("noise.wav");
    writeWav(path, {whiteNoise(0.5, 48000)}, 48000);
    auto never = [] { return false; };

    EXPECT_TRUE(renderAll(path, 0, 10, kFft, never).empty());
    EXPECT_TRUE(renderAll(path, 10, 0, kFft, never).empty());
    EXPECT_TRUE(renderAll(path, 10, 10, 3000, never).empty());
    EXPECT_TRUE(renderAll(dir.file("missing.wav"), 10, 10, kFft, never).empty());
    writeBytes(dir.file("junk.wav"), Bytes(5000, 7));
    EXPECT_TRUE(renderAll(dir.file("junk.wav"), 10, 10, kFft, never).empty());

    // Asked once before each column; answering true before the last column still gives nothing.
    int asked = 0;
    EXPECT_TRUE(renderAll(path, 10, 10, kFft, [&] { return ++asked == 10; }).empty());
    EXPECT_EQ(asked, 10);
    asked = 0;
    EXPECT_EQ(renderAll(path, 10, 10, kFft, [&] { ++asked; return false; }).size(), 1u);
    EXPECT_EQ(asked, 10);
}

TEST(Spectrogram, ManyChannelsAtALargeSizeAreDrawnInGroupsWithTheSamePixels) {
    TempDir dir;
    // 1024 × 4096 levels take 16 MB a channel, so five channels need two passes over the columns.
    Channels ch;
    for (uint32_t c = 0; c < 5; ++c) {
        auto tone = sine(500.0 * (c + 1), 0.3, 48000, 20000);
        const auto noise = whiteNoise(0.01, 20000, c + 1);
        for (size_t i = 0; i < tone.size(); ++i) tone[i] += noise[i];
        ch.push_back(tone);
    }
    const std::string path = dir.file("five.wav");
    writeWav(path, ch, 48000, 32, true);
    const int width = 1024, height = 4096;

    std::vector<int> order;
    const bool done = renderEach(path, width, height, kFft, [] { return false; }, [&](SpectrogramImage&& img) {
        order.push_back(img.channel);
        // The same pixels as drawing the channel's windows in one go.
        std::vector<std::vector<float>> windows;
        for (int64_t start : detail::columnStarts(20000, width, kFft))
            windows.emplace_back(ch[size_t(img.channel)].begin() + start, ch[size_t(img.channel)].begin() + start + kFft);
        const auto expected = detail::image(windows, width, height, kFft);
        EXPECT_TRUE(expected && expected->rgba == img.rgba) << "channel " << img.channel;
        return true;
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // A sink that stops the rendering stops it.
    int handed = 0;
    EXPECT_FALSE(renderEach(path, 8, 8, kFft, [] { return false; }, [&](SpectrogramImage&&) { return ++handed < 2; }));
    EXPECT_EQ(handed, 2);
}

TEST(Spectrogram, ThreadsAndGroupsDrawTheSamePixels) {
    TempDir dir;
    // A tone rising channel by channel over noise, and a silent channel (its scale is merged from the
    // threads' loudest levels, all minus infinity).
    Channels ch;
    for (uint32_t c = 0; c < 2; ++c) {
        auto tone = sine(300.0 * (c + 1), 0.3, 48000, 30000);
        const auto noise = whiteNoise(0.02, 30000, c + 7);
        for (size_t i = 0; i < tone.size(); ++i) tone[i] += noise[i] * float(i) / 30000.0f;
        ch.push_back(tone);
    }
    ch.push_back(std::vector<float>(30000, 0.0f));
    const std::string path = dir.file("three.wav");
    writeWav(path, ch, 48000, 32, true);

    auto render = [&](FrequencyAxis axis, detail::RenderPlan plan, std::function<bool()> cancelled = [] { return false; }) {
        std::vector<SpectrogramImage> images;
        const bool done = detail::renderEach(path, 301, 150, kFft, cancelled, [&](SpectrogramImage&& img) {
            images.push_back(std::move(img));
            return true;
        }, axis, plan);
        if (!done) images.clear();
        return images;
    };
    const detail::RenderPlan plans[] = {{3, size_t(64) << 20}, {2, 1}, {4, 2 * 301 * 150 * 4}};
    for (FrequencyAxis axis : {FrequencyAxis::linear, FrequencyAxis::logarithmic}) {
        const auto serial = render(axis, {1, size_t(64) << 20});
        ASSERT_EQ(serial.size(), 3u);
        for (const auto& plan : plans) {
            const auto images = render(axis, plan);
            ASSERT_EQ(images.size(), 3u) << plan.threads << " threads";
            for (size_t c = 0; c < 3; ++c) {
                EXPECT_EQ(images[c].channel, int(c));
                EXPECT_TRUE(images[c].rgba == serial[c].rgba)
                    << SpectrogramAxis::name(axis) << ", " << plan.threads << " threads, " << plan.groupBytes << " bytes a group, channel " << c;
            }
        }
    }
    // Cancelling while other threads read still gives nothing, even when they read every column of the
    // group before the calling thread asks.
    int asked = 0;
    EXPECT_TRUE(render(FrequencyAxis::linear, {3, 1}, [&] { return ++asked >= 2; }).empty());
    EXPECT_EQ(asked, 2);
}

// ---- The frequency axis --------------------------------------------------------------------------------

TEST(SpectrogramAxis, BinOfEachRowOnBothAxes) {
    using SpectrogramAxis::rows;
    struct Case {
        FrequencyAxis axis;
        int height;
        double rate;
        int row;
        int64_t lo;
        double frac;
    };
    // 2048-point FFT: 1024 bins of 23.4375 Hz at 48 kHz, 21.533 Hz at 44.1 kHz.
    const std::vector<Case> cases{
        {FrequencyAxis::linear, 300, 48000, 0, 0, 0},
        {FrequencyAxis::linear, 300, 48000, 299, 1020, 0},  // ⌊299 × 1024 / 300⌋
        {FrequencyAxis::linear, 48, 48000, 1, 21, 0},
        // Log: row j's centre is 20 Hz × (Nyquist / 20 Hz)^((j + 0.5) / height).
        {FrequencyAxis::logarithmic, 48, 48000, 0, 0, 20 * std::pow(1200.0, 0.5 / 48) / 23.4375},
        {FrequencyAxis::logarithmic, 48, 48000, 47, 0, 20 * std::pow(1200.0, 47.5 / 48) / 23.4375},
        {FrequencyAxis::logarithmic, 24, 44100, 12, 0, 20 * std::pow(1102.5, 12.5 / 24) / (44100.0 / 2048)},
        // No room for a log axis below a 40 Hz rate: linear instead.
        {FrequencyAxis::logarithmic, 10, 30, 9, 921, 0},
    };
    for (const Case& c : cases) {
        const auto r = rows(c.axis, c.height, kFft, c.rate);
        ASSERT_EQ(r.size(), size_t(c.height));
        const double position = c.axis == FrequencyAxis::linear || c.rate < 40 ? double(c.lo) : c.frac;
        EXPECT_EQ(r[size_t(c.row)].lo, int64_t(std::floor(position))) << c.height << " row " << c.row;
        EXPECT_NEAR(r[size_t(c.row)].frac, position - std::floor(position), 1e-4) << c.height << " row " << c.row;
    }
    // At 48 rows a linear axis gives everything under 2 kHz 5 rows; the log axis two thirds of them.
    auto rowsBelow = [](const std::vector<SpectrogramAxis::RowBin>& r, double hz) {
        return std::count_if(r.begin(), r.end(), [&](const auto& b) { return (double(b.lo) + b.frac) * 23.4375 < hz; });
    };
    EXPECT_EQ(rowsBelow(rows(FrequencyAxis::linear, 48, kFft, 48000), 2000), 5);
    EXPECT_EQ(rowsBelow(rows(FrequencyAxis::logarithmic, 48, kFft, 48000), 2000), 31);

    // Interpolation between the two bins, and silence beside a level takes the nearer bin.
    const std::vector<float> levels{-10, -20, -INFINITY, -40};
    EXPECT_FLOAT_EQ(SpectrogramAxis::levelAt(levels, {0, 0.25f}), -12.5f);
    EXPECT_FLOAT_EQ(SpectrogramAxis::levelAt(levels, {1, 0.4f}), -20);
    EXPECT_EQ(SpectrogramAxis::levelAt(levels, {1, 0.6f}), -INFINITY);
    EXPECT_FLOAT_EQ(SpectrogramAxis::levelAt(levels, {3, 0.5f}), -40) << "the last bin has no neighbour";
    EXPECT_EQ(SpectrogramAxis::levelAt(levels, {9, 0}), -INFINITY);

    EXPECT_EQ(SpectrogramAxis::parse("logarithmic"), FrequencyAxis::logarithmic);
    EXPECT_EQ(SpectrogramAxis::parse(SpectrogramAxis::name(FrequencyAxis::linear)), FrequencyAxis::linear);
    EXPECT_EQ(SpectrogramAxis::parse("log"), std::nullopt);
}

TEST(SpectrogramAxis, ALowToneRisesOnTheLogAxis) {
    TempDir dir;
    const std::string path = dir.file("tone.wav");
    writeWav(path, {sine(500, 0.5, 48000, 48000)}, 48000, 32, true);
    auto brightestRow = [](const SpectrogramImage& img) {
        int best = 0, bestSum = -1;
        for (int j = 0; j < img.height; ++j) {
            const auto p = pixel(img, 4, j);
            if (p[0] + p[1] + p[2] > bestSum) bestSum = p[0] + p[1] + p[2], best = j;
        }
        return best;
    };
    const auto linear = renderAll(path, 8, 48, kFft, [] { return false; });
    const auto log = renderAll(path, 8, 48, kFft, [] { return false; }, FrequencyAxis::logarithmic);
    ASSERT_EQ(linear.size(), 1u);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(brightestRow(linear[0]), 1); // 500 Hz of 24 kHz over 48 rows
    // log2(500 / 20) / log2(1200) of the height, less half a row.
    const double expected = 48 * std::log2(25.0) / std::log2(1200.0) - 0.5;
    EXPECT_NEAR(brightestRow(log[0]), expected, 1.0);
}

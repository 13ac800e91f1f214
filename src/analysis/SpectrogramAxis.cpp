/*
 * Maps the pixel rows of a spectrogram image to spectrum bins and reads a row's level from one
 * column of levels. rows() is built once per image size and axis, and levelAt() then looks each
 * row up in every column through it.
 */
#include "analysis/SpectrogramAxis.h"

#include <algorithm>
#include <cmath>

namespace quorvel::SpectrogramAxis {

const char* name(FrequencyAxis axis) { return axis == FrequencyAxis::logarithmic ? "logarithmic" : "linear"; }

std::optional<FrequencyAxis> parse(const std::string& text) {
    if (text == "linear") return FrequencyAxis::linear;
    if (text == "logarithmic") return FrequencyAxis::logarithmic;
    return std::nullopt;
}

std::vector<RowBin> rows(FrequencyAxis axis, int height, int fftSize, double sampleRate) {
    std::vector<RowBin> out(size_t(std::max(height, 0)));
    const int64_t half = std::max(fftSize / 2, 1);
    const double nyquist = sampleRate / 2;
    // The negated comparison also sends a NaN rate to the linear axis.
    if (axis == FrequencyAxis::linear || !std::isfinite(sampleRate) || !(nyquist > lowestLogHz)) {
        // E.g. half 512, height 100: row 99 takes bin 99 × 512 / 100 = 506.
        for (int64_t j = 0; j < height; ++j) out[size_t(j)] = {std::min(half - 1, j * half / height), 0.f};
        return out;
    }
    const double binHz = sampleRate / double(fftSize);
    const double octaves = std::log2(nyquist / lowestLogHz);
    for (int64_t j = 0; j < height; ++j) {
        // The +0.5 samples each row at its centre, so neither edge frequency lands on a row.
        const double hz = lowestLogHz * std::exp2(octaves * (double(j) + 0.5) / double(height));
        const double position = std::clamp(hz / binHz, 0.0, double(half - 1));
        const auto lo = std::min(int64_t(std::floor(position)), half - 1);
        // frac is zero on the top bin, so levelAt never reads bin half.
        out[size_t(j)] = {lo, lo + 1 < half ? float(position - double(lo)) : 0.f};
    }
    return out;
}

float levelAt(std::span<const float> levels, const RowBin& row) {
    if (row.lo < 0 || size_t(row.lo) >= levels.size()) return -INFINITY;
    const float a = levels[size_t(row.lo)];
    if (row.frac <= 0 || size_t(row.lo) + 1 >= levels.size()) return a;
    const float b = levels[size_t(row.lo) + 1];
    // Mixing with minus infinity would give minus infinity or NaN, so the nearer bin is taken
    // whole.
    if (!std::isfinite(a) || !std::isfinite(b)) return row.frac < 0.5f ? a : b;
    return a + row.frac * (b - a);
}

} // namespace quorvel::SpectrogramAxis

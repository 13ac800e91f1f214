#pragma once
// The frequency axis of a spectrogram image: which spectrum bins each pixel row shows. Linear runs
// from 0 Hz at the bottom to Nyquist at the top, one bin per row (the nearest below); logarithmic runs
// from 20 Hz at the bottom edge to Nyquist at the top edge, the row's centre frequency taken between
// the two bins around it, so that the low octaves where most sound lives get most of the rows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

enum class FrequencyAxis { linear, logarithmic };

namespace SpectrogramAxis {

inline constexpr double lowestLogHz = 20;

// "linear" / "logarithmic", as stored in the settings.
const char* name(FrequencyAxis axis);
std::optional<FrequencyAxis> parse(const std::string& text);

// What row j (0 at the bottom) shows: (1 − frac) × level[lo] + frac × level[lo + 1].
struct RowBin {
    int64_t lo = 0;
    float frac = 0;
    bool operator==(const RowBin&) const = default;
};

// The rows of an image `height` high over a spectrum of fftSize / 2 bins at sampleRate. The linear
// axis gives bin ⌊j × (fftSize/2) / height⌋ with no interpolation. The logarithmic one needs a
// Nyquist above 20 Hz; below that (or without a usable rate) it falls back to linear.
std::vector<RowBin> rows(FrequencyAxis axis, int height, int fftSize, double sampleRate);

// The level a row shows; where a neighbour is minus infinity (silence) the nearer bin is taken.
float levelAt(std::span<const float> levels, const RowBin& row);

} // namespace SpectrogramAxis

} // namespace quorvel

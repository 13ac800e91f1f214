#pragma once
// Spectrogram images of a file, one per channel, sized exactly to the waveform view: each column is
// the spectrum of one fftSize-frame window at evenly spaced positions through the file, each row one
// band of a linear frequency axis from 0 Hz (bottom) to Nyquist (top), coloured from dark blue
// (90 dB or more below the channel's loudest level) to white (that level).
//
// Only `width` windows are read (seek + read per column), so the cost follows the width, not the
// length of the file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/SpectrogramAxis.h"

namespace quorvel {

// One channel's image as 8-bit RGBA, 4 bytes per pixel, rows packed (stride = 4 × width).
// Row order is top to bottom: row 0 of `rgba` is the highest frequency band, the last row is 0 Hz,
// and column 0 is the start of the file — the layout of QImage::Format_RGBA8888, so
// QImage(rgba.data(), width, height, 4 * width, QImage::Format_RGBA8888) wraps it directly.
// Painted pixels are opaque; a column that had no window stays transparent black (0, 0, 0, 0).
struct SpectrogramImage {
    int channel = 0; // 0-based channel of the file
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

namespace SpectrogramRenderer {

// Images in channel order; empty when width or height is below 1, fftSize is not a power of two
// above 1, the file cannot be read or has no more than fftSize frames, a read fails or comes up
// short, or cancelled() answers true (it is asked once before each column). `axis` chooses the
// frequency axis of the rows (SpectrogramAxis); the same FFT serves both.
std::vector<SpectrogramImage> renderAll(const std::string& path, int width, int height, int fftSize,
                                        const std::function<bool()>& cancelled, FrequencyAxis axis = FrequencyAxis::linear);

// The same images, handed to sink on the calling thread as soon as each is drawn, in channel order,
// so that a caller that writes them out never holds more than one image. The channels in progress
// stay within a fixed budget of memory whatever the channel count (files with many channels at large
// sizes are read once per group of channels). A large render shares its columns among the machine's
// cores, each reading through its own handle of the file, with the same pixels as on one thread;
// cancelled() is then asked on the calling thread only, before each column it reads itself and
// once each group's columns are read. False on
// any failure renderAll reports as an empty list, or when sink answers false; images already handed
// over stay with the caller.
bool renderEach(const std::string& path, int width, int height, int fftSize, const std::function<bool()>& cancelled,
                const std::function<bool(SpectrogramImage&&)>& sink, FrequencyAxis axis = FrequencyAxis::linear);

namespace detail {
// How a render is carried out: the threads that read and draw columns (the calling one included),
// and the bytes of channel images held at once (at least one channel is always taken).
struct RenderPlan {
    unsigned threads = 1;
    size_t groupBytes = size_t(64) << 20;
};
bool renderEach(const std::string& path, int width, int height, int fftSize, const std::function<bool()>& cancelled,
                const std::function<bool(SpectrogramImage&&)>& sink, FrequencyAxis axis, const RenderPlan& plan);

// Start frames of the width columns in a file of length frames (length > fftSize): evenly spaced
// by step = max((length − fftSize) / (width − 1), 1) (integer division; width − 1 taken as 1 below
// width 3), from 0, never past the last full window.
std::vector<int64_t> columnStarts(int64_t length, int width, int fftSize);

// The colour of a normalised level v in [0, 1] (anything else, NaN included, clamps): red
// 1.3·v − 0.1, green v, blue 0.65·v + 0.35, each clamped to [0, 1].
void colour(double v, uint8_t rgba[4]);

// One channel's windows (each fftSize samples) to its image; absent when fftSize is not a power of
// two above 1 or the FFT set-up fails. A channel silent in every window is drawn dark blue.
std::optional<SpectrogramImage> image(const std::vector<std::vector<float>>& windows, int width, int height,
                                      int fftSize);
} // namespace detail

} // namespace SpectrogramRenderer

} // namespace quorvel

#include "analysis/SpectrogramRenderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "analysis/RealFFT.h"
#include "platform/AudioFile.h"

namespace quorvel::SpectrogramRenderer {

namespace {

constexpr double kRangeDB = 90; // colour range below the channel's loudest level
constexpr size_t kGroupBytes = 64u << 20; // level tables held at once when a file has many channels

bool validFftSize(int fftSize) { return fftSize > 1 && std::has_single_bit(unsigned(fftSize)); }

// Spectrum levels of one window: 20·log10 of the squared magnitudes (so 40·log10 |X|), minus
// infinity for a zero bin.
class ColumnAnalyzer {
public:
    static std::optional<ColumnAnalyzer> make(int fftSize) {
        auto fft = RealFFT::make(std::countr_zero(unsigned(fftSize)));
        if (!fft) return std::nullopt;
        return ColumnAnalyzer(std::move(*fft), size_t(fftSize));
    }

    std::vector<float> levels(std::span<const float> window) {
        std::vector<float> out(half_);
        fft_.magnitudes(window, out, hann_);
        for (auto& v : out) v = 20.0f * std::log10(v * v);
        return out;
    }

private:
    ColumnAnalyzer(RealFFT fft, size_t n) : fft_(std::move(fft)), hann_(RealFFT::hannWindow(n)), half_(n / 2) {}
    RealFFT fft_;
    std::vector<float> hann_;
    size_t half_;
};

// Draws columns of levels (each fftSize/2 values) into a width × height image.
std::optional<SpectrogramImage> draw(const std::vector<std::vector<float>>& columns, int width, int height,
                                     int fftSize) {
    if (width < 1 || height < 1) return std::nullopt;
    const int64_t half = fftSize / 2;

    // Loudest level of the channel; NaN levels (from non-finite samples) are ignored.
    float top = -std::numeric_limits<float>::infinity();
    bool any = false;
    for (const auto& col : columns)
        for (float v : col) {
            if (v > top) top = v;
            any = true;
        }
    if (!any) top = 0;
    // A channel silent in every window has no loudest level: every level maps to the quietest colour.
    const bool silent = std::isinf(top) && top < 0;
    const double floor = double(top) - kRangeDB;

    SpectrogramImage img;
    img.width = width;
    img.height = height;
    img.rgba.assign(size_t(width) * size_t(height) * 4, 0);

    // Row j counted from the bottom shows bin ⌊j × (fftSize/2) / height⌋.
    std::vector<int64_t> binOfRow(static_cast<size_t>(height));
    for (int64_t j = 0; j < height; ++j) binOfRow[size_t(j)] = std::min(half - 1, j * half / height);

    const size_t painted = std::min(columns.size(), size_t(width));
    uint8_t c[4];
    for (size_t i = 0; i < painted; ++i) {
        const auto& col = columns[i];
        for (int j = 0; j < height; ++j) {
            const double level = col[size_t(binOfRow[size_t(j)])];
            const double v = silent ? 0.0 : (level - floor) / kRangeDB;
            detail::colour(v, c);
            uint8_t* px = img.rgba.data() + (size_t(height - 1 - j) * size_t(width) + i) * 4;
            std::copy(c, c + 4, px);
        }
    }
    return img;
}

// One channel's levels as its image shows them: per column, the level of each row (bottom row first).
struct ChannelTable {
    std::vector<float> levels; // column-major: column i holds rows [i × height, (i + 1) × height)
    float top = -std::numeric_limits<float>::infinity();
    bool any = false;
};

// Colours a table exactly as draw() colours the full columns.
SpectrogramImage drawTable(const ChannelTable& t, size_t columns, int width, int height) {
    const float top = t.any ? t.top : 0;
    const bool silent = std::isinf(top) && top < 0;
    const double floor = double(top) - kRangeDB;
    SpectrogramImage img;
    img.width = width;
    img.height = height;
    img.rgba.assign(size_t(width) * size_t(height) * 4, 0);
    const size_t painted = std::min(columns, size_t(width));
    uint8_t c[4];
    for (size_t i = 0; i < painted; ++i) {
        const float* column = t.levels.data() + i * size_t(height);
        for (int j = 0; j < height; ++j) {
            const double v = silent ? 0.0 : (double(column[j]) - floor) / kRangeDB;
            detail::colour(v, c);
            std::copy(c, c + 4, img.rgba.data() + (size_t(height - 1 - j) * size_t(width) + i) * 4);
        }
    }
    return img;
}

} // namespace

namespace detail {

std::vector<int64_t> columnStarts(int64_t length, int width, int fftSize) {
    const int64_t span = length - fftSize;
    const int64_t divisions = width >= 3 ? width - 1 : 1;
    const int64_t step = std::max<int64_t>(span / divisions, 1);
    std::vector<int64_t> starts(static_cast<size_t>(std::max(width, 0)));
    for (size_t i = 0; i < starts.size(); ++i) starts[i] = std::min(int64_t(i) * step, span);
    return starts;
}

void colour(double v, uint8_t rgba[4]) {
    auto unit = [](double x) { return x > 0 ? (x < 1 ? x : 1.0) : 0.0; }; // NaN → 0
    v = unit(v);
    auto byte = [&](double x) { return uint8_t(std::lround(unit(x) * 255)); };
    rgba[0] = byte(1.3 * v - 0.1);
    rgba[1] = byte(v);
    rgba[2] = byte(0.65 * v + 0.35);
    rgba[3] = 255;
}

std::optional<SpectrogramImage> image(const std::vector<std::vector<float>>& windows, int width, int height,
                                      int fftSize) {
    if (!validFftSize(fftSize)) return std::nullopt;
    auto analyzer = ColumnAnalyzer::make(fftSize);
    if (!analyzer) return std::nullopt;
    std::vector<std::vector<float>> columns;
    columns.reserve(windows.size());
    for (const auto& w : windows) {
        if (w.size() < size_t(fftSize)) return std::nullopt;
        columns.push_back(analyzer->levels(w));
    }
    return draw(columns, width, height, fftSize);
}

} // namespace detail

bool renderEach(const std::string& path, int width, int height, int fftSize, const std::function<bool()>& cancelled,
                const std::function<bool(SpectrogramImage&&)>& sink, FrequencyAxis axis) {
    if (width < 1 || height < 1 || !validFftSize(fftSize)) return false;
    auto file = AudioFileReader::open(path);
    if (!file) return false;
    const int64_t length = file->length();
    if (length <= fftSize) return false;
    const int channels = file->channelCount();
    AudioBuffer buffer(channels, fftSize);
    auto analyzer = ColumnAnalyzer::make(fftSize);
    if (!analyzer) return false;
    const std::vector<int64_t> starts = detail::columnStarts(length, width, fftSize);

    // Each window is reduced at once to the levels its column shows (one per row, plus the loudest
    // level of the channel), so a channel's table is no larger than its image. Channels are taken
    // in groups whose tables fit in kGroupBytes, one pass over the columns per group: a file of many
    // channels at a large size costs more reads instead of memory.
    const size_t tableBytes = size_t(width) * size_t(height) * sizeof(float);
    const int group = int(std::clamp<size_t>(kGroupBytes / std::max<size_t>(tableBytes, 1), 1, size_t(channels)));
    const std::vector<SpectrogramAxis::RowBin> rowBins = SpectrogramAxis::rows(axis, height, fftSize, file->sampleRate());

    for (int first = 0; first < channels; first += group) {
        const int count = std::min(group, channels - first);
        std::vector<ChannelTable> tables(static_cast<size_t>(count));
        for (auto& t : tables) t.levels.assign(size_t(width) * size_t(height), 0.0f);
        for (size_t i = 0; i < starts.size(); ++i) {
            if (cancelled && cancelled()) return false;
            if (!file->setFramePosition(starts[i])) return false;
            if (!file->read(buffer, fftSize) || buffer.frameLength < fftSize) return false;
            for (int k = 0; k < count; ++k) {
                const auto levels = analyzer->levels(std::span<const float>(buffer.channel(first + k), size_t(fftSize)));
                ChannelTable& t = tables[size_t(k)];
                for (float v : levels) {
                    if (v > t.top) t.top = v;
                    t.any = true;
                }
                float* column = t.levels.data() + i * size_t(height);
                for (int j = 0; j < height; ++j) column[j] = SpectrogramAxis::levelAt(levels, rowBins[size_t(j)]);
            }
        }
        for (int k = 0; k < count; ++k) {
            ChannelTable& t = tables[size_t(k)];
            SpectrogramImage img = drawTable(t, starts.size(), width, height);
            t.levels = {};
            img.channel = first + k;
            if (!sink(std::move(img))) return false;
        }
    }
    return true;
}

std::vector<SpectrogramImage> renderAll(const std::string& path, int width, int height, int fftSize,
                                        const std::function<bool()>& cancelled, FrequencyAxis axis) {
    std::vector<SpectrogramImage> images;
    const bool done = renderEach(path, width, height, fftSize, cancelled, [&](SpectrogramImage&& img) {
        images.push_back(std::move(img));
        return true;
    }, axis);
    if (!done) images.clear();
    return images;
}

} // namespace quorvel::SpectrogramRenderer

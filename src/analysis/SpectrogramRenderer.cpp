#include "analysis/SpectrogramRenderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <atomic>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "analysis/RealFFT.h"
#include "platform/AudioFile.h"

namespace quorvel::SpectrogramRenderer {

namespace {

constexpr double kRangeDB = 90; // colour range below the channel's loudest level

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
        levels(window, out);
        return out;
    }
    // The same into out (fftSize/2 values), without allocating.
    void levels(std::span<const float> window, std::span<float> out) {
        fft_.magnitudes(window, out, hann_);
        for (auto& v : out) v = 20.0f * std::log10(v * v);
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

namespace {

// What one thread of a render holds: its own reader (readers keep a read position), a window buffer
// of every channel and the transform with its scratch.
struct ColumnWorker {
    std::unique_ptr<AudioFileReader> file;
    AudioBuffer buffer;
    ColumnAnalyzer analyzer;
    std::vector<float> levels; // fftSize/2
    std::vector<float> top;    // per channel of the group: loudest level this worker saw
    std::vector<char> any;     // per channel of the group: saw a level at all
};

// A level stored in the 4 bytes of the pixel that will show it, and read back from there.
void putLevel(uint8_t* px, float v) { std::memcpy(px, &v, sizeof v); }
float takeLevel(const uint8_t* px) {
    float v;
    std::memcpy(&v, px, sizeof v);
    return v;
}

// Runs body(worker) on the calling thread with workers[0] and on one more thread for each further
// worker; a thread that cannot be started leaves its share to the others.
void runOn(std::vector<ColumnWorker>& workers, const std::function<void(ColumnWorker&, bool)>& body) {
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers.size(); ++w) {
        if (!workers[w].file) continue;
        try {
            threads.emplace_back(body, std::ref(workers[w]), false);
        } catch (const std::system_error&) {
            break;
        }
    }
    body(workers[0], true);
    for (auto& t : threads) t.join();
}

} // namespace

namespace detail {

bool renderEach(const std::string& path, int width, int height, int fftSize, const std::function<bool()>& cancelled,
                const std::function<bool(SpectrogramImage&&)>& sink, FrequencyAxis axis, const RenderPlan& plan) {
    if (width < 1 || height < 1 || !validFftSize(fftSize)) return false;
    auto file = AudioFileReader::open(path);
    if (!file) return false;
    const int64_t length = file->length();
    if (length <= fftSize) return false;
    const int channels = file->channelCount();
    const double sampleRate = file->sampleRate();
    const std::vector<int64_t> starts = columnStarts(length, width, fftSize);
    const size_t columns = std::min(starts.size(), size_t(width));
    const size_t half = size_t(fftSize) / 2;

    // Each window is reduced at once to the levels its column shows (one per row, plus the loudest
    // level of the channel), stored as floats in the very pixels that will show them and coloured
    // there once the channel's loudest level is known: a channel in progress costs the bytes of its
    // image and nothing more. Channels are taken in groups whose images fit in plan.groupBytes, one
    // pass over the columns per group: a file of many channels at a large size costs more reads
    // instead of memory.
    const size_t imageBytes = size_t(width) * size_t(height) * 4;
    const int group = int(std::clamp<size_t>(plan.groupBytes / std::max<size_t>(imageBytes, 1), 1, size_t(channels)));
    const std::vector<SpectrogramAxis::RowBin> rowBins = SpectrogramAxis::rows(axis, height, fftSize, sampleRate);

    // The columns are shared out among the threads a few at a time; each thread reads its windows
    // through its own reader, so the results do not depend on which thread drew which column.
    const unsigned threads = std::max(1u, plan.threads);
    std::vector<ColumnWorker> workers;
    workers.reserve(threads);
    for (unsigned w = 0; w < threads; ++w) {
        auto analyzer = ColumnAnalyzer::make(fftSize);
        if (!analyzer) return false;
        auto reader = w == 0 ? std::move(file) : AudioFileReader::open(path);
        if (w > 0 && (!reader || reader->channelCount() != channels || reader->length() != length)) reader.reset();
        workers.push_back(ColumnWorker{std::move(reader), AudioBuffer(channels, fftSize), std::move(*analyzer),
                                       std::vector<float>(half), {}, {}});
    }

    constexpr size_t kColumnsPerTake = 8;
    for (int first = 0; first < channels; first += group) {
        const int count = std::min(group, channels - first);
        std::vector<SpectrogramImage> images(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k) {
            SpectrogramImage& img = images[size_t(k)];
            img.channel = first + k;
            img.width = width;
            img.height = height;
            img.rgba.assign(imageBytes, 0);
        }

        std::atomic<size_t> next{0};
        std::atomic<bool> stop{false}, failed{false};
        for (auto& w : workers) {
            w.top.assign(size_t(count), -std::numeric_limits<float>::infinity());
            w.any.assign(size_t(count), 0);
        }
        runOn(workers, [&](ColumnWorker& w, bool asks) {
            for (;;) {
                const size_t take = next.fetch_add(kColumnsPerTake);
                if (take >= columns) return;
                for (size_t i = take; i < std::min(take + kColumnsPerTake, columns); ++i) {
                    if (stop.load(std::memory_order_relaxed)) return;
                    // Only the calling thread asks: cancelled() need not be safe to call from another.
                    if ((asks && cancelled && cancelled()) || !w.file->setFramePosition(starts[i]) ||
                        !w.file->read(w.buffer, fftSize) || w.buffer.frameLength < fftSize) {
                        failed = true;
                        stop = true;
                        return;
                    }
                    for (int k = 0; k < count; ++k) {
                        w.analyzer.levels(std::span<const float>(w.buffer.channel(first + k), size_t(fftSize)), w.levels);
                        float& top = w.top[size_t(k)];
                        for (float v : w.levels)
                            if (v > top) top = v;
                        w.any[size_t(k)] = 1;
                        uint8_t* px = images[size_t(k)].rgba.data() + i * 4;
                        for (int j = 0; j < height; ++j)
                            putLevel(px + size_t(height - 1 - j) * size_t(width) * 4,
                                     SpectrogramAxis::levelAt(w.levels, rowBins[size_t(j)]));
                    }
                }
            }
        });
        if (failed) return false;
        // The other threads may have read every column of the group; a cancellation meanwhile is seen here.
        if (threads > 1 && cancelled && cancelled()) return false;

        // Each channel's loudest level over every worker, then the colours, a band of rows at a time.
        struct Scale {
            double floor = 0;
            bool silent = false;
        };
        std::vector<Scale> scales(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k) {
            float top = -std::numeric_limits<float>::infinity();
            bool any = false;
            for (const auto& w : workers) {
                top = std::max(top, w.top[size_t(k)]);
                any = any || w.any[size_t(k)];
            }
            if (!any) top = 0;
            // A channel silent in every window has no loudest level: every level maps to the quietest colour.
            scales[size_t(k)] = {double(top) - kRangeDB, std::isinf(top) && top < 0};
        }
        constexpr size_t kRowsPerTake = 32;
        const size_t bands = (size_t(height) + kRowsPerTake - 1) / kRowsPerTake;
        next = 0;
        runOn(workers, [&](ColumnWorker&, bool) {
            for (;;) {
                const size_t take = next.fetch_add(1);
                if (take >= bands * size_t(count)) return;
                const size_t k = take / bands, firstRow = (take % bands) * kRowsPerTake;
                const size_t rows = std::min(kRowsPerTake, size_t(height) - firstRow);
                const Scale& s = scales[k];
                for (size_t r = firstRow; r < firstRow + rows; ++r) {
                    uint8_t* px = images[k].rgba.data() + r * size_t(width) * 4;
                    for (size_t i = 0; i < columns; ++i, px += 4)
                        colour(s.silent ? 0.0 : (double(takeLevel(px)) - s.floor) / kRangeDB, px);
                }
            }
        });

        for (auto& img : images)
            if (!sink(std::move(img))) return false;
    }
    return true;
}

} // namespace detail

bool renderEach(const std::string& path, int width, int height, int fftSize, const std::function<bool()>& cancelled,
                const std::function<bool(SpectrogramImage&&)>& sink, FrequencyAxis axis) {
    detail::RenderPlan plan;
    // A render of the bubble's size is over before a thread would have started; a large one (the
    // command line's) shares its columns among the machine's cores.
    const int64_t work = int64_t(std::max(width, 0)) * (int64_t(std::max(height, 0)) + fftSize);
    if (work >= (int64_t(1) << 21)) plan.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    return detail::renderEach(path, width, height, fftSize, cancelled, sink, axis, plan);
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

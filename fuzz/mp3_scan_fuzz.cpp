// MP3 frame scan over arbitrary bytes: never reads outside the input, and every frame it reports
// lies inside the input, after the tag, in order and without overlap.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "export/MP3Trimmer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exact-size copy so that any read past the end is caught by the address sanitizer.
    auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    for (size_t i = 0; i < size; ++i) copy[i] = data[i];
    const auto scan = quorvel::MP3Trimmer::scanFrames(std::span<const uint8_t>(copy, size));

    if (scan.tagLength > size) std::abort();
    int64_t end = int64_t(scan.tagLength);
    for (const auto& f : scan.frames) {
        if (f.offset < end || f.length < 24 || f.offset + f.length > int64_t(size)) std::abort();
        end = f.offset + f.length;
    }
    if (!scan.frames.empty()) {
        if (scan.sampleRate <= 0 || (scan.samplesPerFrame != 1152 && scan.samplesPerFrame != 576)) std::abort();
        const double fd = double(scan.samplesPerFrame) / scan.sampleRate;
        const int64_t n = int64_t(scan.frames.size());
        const double start = size ? data[0] * 0.01 : 0, stop = start + (size > 1 ? data[1] * 0.01 : 0.01);
        const auto [first, last] = quorvel::MP3Trimmer::frameRange(n, fd, start, stop);
        if (first < 0 || first >= n || last <= first || last > n) std::abort();
    }
    std::free(copy);
    return 0;
}

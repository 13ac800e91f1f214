#include "platform/PcmDecode.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVEL_SHUFFLE_DECODE 1
#include <immintrin.h>
#endif

namespace quorvel::PcmDecode {

namespace {

constexpr float scale = 1.0f / 2147483648.0f; // the sample sits in the top 24 bits of an int32

inline float sample(const unsigned char* p) {
    const uint32_t u = uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24;
    return float(int32_t(u)) * scale;
}

void spreadPlain(const unsigned char* src, int64_t frames, int channels, float* const* dst) {
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c, src += 3) dst[c][i] = sample(src);
}

std::atomic<bool> shuffleAllowed{true};

#ifdef QUORVEL_SHUFFLE_DECODE
bool cpuHasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return bool(__builtin_cpu_supports("ssse3"));
    }();
    return has;
}

// Four consecutive 3-byte samples (12 of the 16 bytes loaded) as four floats.
__attribute__((target("ssse3"), always_inline)) inline __m128 four(const unsigned char* p) {
    const __m128i order = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    __m128i v;
    std::memcpy(&v, p, sizeof v);
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_shuffle_epi8(v, order)), _mm_set1_ps(scale));
}

__attribute__((target("ssse3"))) void spreadShuffle(const unsigned char* src, int64_t frames, int channels,
                                                     float* const* dst) {
    // Each 16-byte load reads 4 bytes past the 12 it converts, so the loops stop while that much of
    // the input is left; the plain loop finishes.
    const int64_t bytes = frames * channels * 3;
    int64_t i = 0;
    if (channels == 1) {
        float* out = dst[0];
        for (; (i + 4) * 3 + 4 <= bytes; i += 4) _mm_storeu_ps(out + i, four(src + 3 * i));
    } else if (channels == 2) {
        float* left = dst[0];
        float* right = dst[1];
        for (; (i + 4) * 6 + 4 <= bytes; i += 4) {
            const unsigned char* p = src + 6 * i;
            const __m128 a = four(p), b = four(p + 12); // L0 R0 L1 R1, L2 R2 L3 R3
            _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    } else {
        // Converted four at a time into a small interleaved run, then spread over the channels.
        constexpr int64_t run = 256;
        alignas(16) float tmp[run * 8 + 4];
        const int64_t perRun = std::max<int64_t>(run * 8 / channels, 1);
        while (i < frames) {
            const int64_t n = std::min(perRun, frames - i);
            const int64_t count = n * channels;
            const unsigned char* p = src + 3 * i * channels;
            const int64_t left = bytes - 3 * i * channels;
            int64_t k = 0;
            for (; k + 4 <= count && 3 * (k + 4) + 4 <= left; k += 4) _mm_store_ps(tmp + k, four(p + 3 * k));
            for (; k < count; ++k) tmp[k] = sample(p + 3 * k);
            for (int c = 0; c < channels; ++c) {
                float* out = dst[c] + i;
                for (int64_t j = 0; j < n; ++j) out[j] = tmp[j * channels + c];
            }
            i += n;
        }
        return;
    }
    float* const rest[2] = {dst[0] + i, channels == 2 ? dst[1] + i : nullptr};
    spreadPlain(src + 3 * i * channels, frames - i, channels, rest);
}
#endif

} // namespace

bool usesShuffle() {
#ifdef QUORVEL_SHUFFLE_DECODE
    return shuffleAllowed.load(std::memory_order_relaxed) && cpuHasSsse3();
#else
    return false;
#endif
}

void allowShuffle(bool allowed) { shuffleAllowed.store(allowed); }

void spread24le(const unsigned char* src, int64_t frames, int channels, float* const* dst) {
    if (frames <= 0 || channels <= 0) return;
#ifdef QUORVEL_SHUFFLE_DECODE
    if (usesShuffle()) return spreadShuffle(src, frames, channels, dst);
#endif
    spreadPlain(src, frames, channels, dst);
}

} // namespace quorvel::PcmDecode

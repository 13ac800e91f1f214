#include "analysis/LoudnessKernels.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

// The helpers below are always inlined, so the vector types they take never cross a call boundary.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVEL_WIDE_KERNELS 1
#endif

namespace quorvel::LoudnessKernels {

namespace {

#define QUORVEL_INLINE inline __attribute__((always_inline))

// W floats per vector register: 4 on the x86-64 baseline (SSE2), 8 with AVX2.
template <int W>
struct Vec;
template <>
struct Vec<4> {
    using F = float __attribute__((vector_size(16)));
    using I = int32_t __attribute__((vector_size(16)));
    using H = float __attribute__((vector_size(8)));
    using D = double __attribute__((vector_size(16)));
};
template <>
struct Vec<8> {
    using F = float __attribute__((vector_size(32)));
    using I = int32_t __attribute__((vector_size(32)));
    using H = float __attribute__((vector_size(16)));
    using D = double __attribute__((vector_size(32)));
};

template <class V>
QUORVEL_INLINE V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
QUORVEL_INLINE V vmax(const V& a, const V& b) {
    return a < b ? b : a;
}

template <class V>
QUORVEL_INLINE V vmin(const V& a, const V& b) {
    return b < a ? b : a;
}

template <int W>
QUORVEL_INLINE typename Vec<W>::F vabs(const typename Vec<W>::F& v) {
    using I = typename Vec<W>::I;
    return typename Vec<W>::F(I(v) & 0x7fffffff);
}

template <int W>
QUORVEL_INLINE RunStats runStatsT(const float* x, int64_t n) {
    using F = typename Vec<W>::F;
    using H = typename Vec<W>::H;
    using D = typename Vec<W>::D;
    F mx0 = F{} - FLT_MAX, mx1 = mx0, mn0 = F{} + FLT_MAX, mn1 = mn0;
    D s0{}, s1{}, s2{}, s3{}, q0{}, q1{}, q2{}, q3{};
    int64_t i = 0;
    for (; i + 2 * W <= n; i += 2 * W) {
        const F a = load<F>(x + i), b = load<F>(x + i + W);
        mx0 = vmax(mx0, a), mx1 = vmax(mx1, b);
        mn0 = vmin(mn0, a), mn1 = vmin(mn1, b);
        const D d0 = __builtin_convertvector(load<H>(x + i), D);
        const D d1 = __builtin_convertvector(load<H>(x + i + W / 2), D);
        const D d2 = __builtin_convertvector(load<H>(x + i + W), D);
        const D d3 = __builtin_convertvector(load<H>(x + i + 3 * W / 2), D);
        s0 += d0, s1 += d1, s2 += d2, s3 += d3;
        q0 += d0 * d0, q1 += d1 * d1, q2 += d2 * d2, q3 += d3 * d3;
    }
    mx0 = vmax(mx0, mx1);
    mn0 = vmin(mn0, mn1);
    s0 = (s0 + s1) + (s2 + s3);
    q0 = (q0 + q1) + (q2 + q3);
    RunStats r{-FLT_MAX, FLT_MAX, 0, 0};
    for (int l = 0; l < W; ++l) {
        r.max = r.max < mx0[l] ? mx0[l] : r.max;
        r.min = mn0[l] < r.min ? mn0[l] : r.min;
    }
    for (int l = 0; l < W / 2; ++l) r.sum += s0[l], r.sumSquares += q0[l];
    for (; i < n; ++i) {
        const float v = x[i];
        r.max = r.max < v ? v : r.max;
        r.min = v < r.min ? v : r.min;
        r.sum += double(v);
        r.sumSquares += double(v) * double(v);
    }
    return r;
}

QUORVEL_INLINE void kWeightPairT(const std::array<double, 10>& c, std::array<double, 6>& st0,
                                 std::array<double, 6>& st1, const float* x0, const float* x1, int64_t n,
                                 double& e0, double& e1) {
    // The two channels share the lanes of one register. Each recursion is serial in time, so the
    // feedback term of the last output is added last: one multiply-add per sample on the chain.
    // (Advancing two samples per step shortens the chain but needs more multiply-adds than it saves.)
    using D = double __attribute__((vector_size(16)));
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4], h1 = c[8], h2 = c[9];
    D xm1 = {st0[0], st1[0]}, xm2 = {st0[1], st1[1]};
    D ym1 = {st0[2], st1[2]}, ym2 = {st0[3], st1[3]};
    D zm1 = {st0[4], st1[4]}, zm2 = {st0[5], st1[5]};
    D e{};
    for (int64_t i = 0; i < n; ++i) {
        const D in = {double(x0[i]), double(x1[i])};
        const D y = (b0 * in + b1 * xm1 + b2 * xm2 - a2 * ym2) - a1 * ym1;
        const D z = ((y - 2.0 * ym1 + ym2) - h2 * zm2) - h1 * zm1; // high-pass numerator 1, −2, 1
        xm2 = xm1, xm1 = in;
        ym2 = ym1, ym1 = y;
        zm2 = zm1, zm1 = z;
        e += z * z;
    }
    st0 = {xm1[0], xm2[0], ym1[0], ym2[0], zm1[0], zm2[0]};
    st1 = {xm1[1], xm2[1], ym1[1], ym2[1], zm1[1], zm2[1]};
    e0 = e[0];
    e1 = e[1];
}

template <int W, int U>
QUORVEL_INLINE float interpolatedPeakT(const float* e, int64_t n, const Kernels& k) {
    using F = typename Vec<W>::F;
    F kv[3][12];
    for (int j = 0; j < 3; ++j)
        for (int p = 0; p < 12; ++p) kv[j][p] = F{} + k[size_t(j)][size_t(p)];
    // U × W outputs per step: 3 × U independent accumulations keep the multiply-add units busy.
    F m{};
    int64_t i = 0;
    for (; i + U * W <= n; i += U * W) {
        F s[3][U] = {};
        for (int p = 0; p < 12; ++p) {
            for (int u = 0; u < U; ++u) {
                const F v = load<F>(e + i + u * W + p);
                s[0][u] += v * kv[0][p];
                s[1][u] += v * kv[1][p];
                s[2][u] += v * kv[2][p];
            }
        }
        for (int u = 0; u < U; ++u)
            m = vmax(m, vmax(vabs<W>(s[0][u]), vmax(vabs<W>(s[1][u]), vabs<W>(s[2][u]))));
    }
    float best = 0;
    for (int l = 0; l < W; ++l) best = best < m[l] ? m[l] : best;
    for (; i < n; ++i) {
        for (const auto& kernel : k) {
            float s = 0;
            for (int p = 0; p < 12; ++p) s += e[i + p] * kernel[size_t(p)];
            best = std::max(best, std::fabs(s));
        }
    }
    return best;
}

std::atomic<bool> wideAllowed{true};

#ifdef QUORVEL_WIDE_KERNELS
bool cpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
}

#define QUORVEL_AVX2 __attribute__((target("avx2,fma")))
QUORVEL_AVX2 RunStats runStatsAvx2(const float* x, int64_t n) { return runStatsT<8>(x, n); }
QUORVEL_AVX2 void kWeightPairAvx2(const std::array<double, 10>& c, std::array<double, 6>& st0,
                                  std::array<double, 6>& st1, const float* x0, const float* x1, int64_t n,
                                  double& e0, double& e1) {
    kWeightPairT(c, st0, st1, x0, x1, n, e0, e1);
}
QUORVEL_AVX2 float interpolatedPeakAvx2(const float* e, int64_t n, const Kernels& k) {
    return interpolatedPeakT<8, 4>(e, n, k);
}
#endif

} // namespace

bool usesAvx2() {
#ifdef QUORVEL_WIDE_KERNELS
    return wideAllowed.load(std::memory_order_relaxed) && cpuHasAvx2();
#else
    return false;
#endif
}

void allowWide(bool allowed) { wideAllowed.store(allowed); }

RunStats runStats(const float* x, int64_t n) {
#ifdef QUORVEL_WIDE_KERNELS
    if (usesAvx2()) return runStatsAvx2(x, n);
#endif
    return runStatsT<4>(x, n);
}

int64_t countAtLeast(const float* x, int64_t n, float threshold) {
    int64_t count = 0;
    for (int64_t i = 0; i < n; ++i) count += std::fabs(x[i]) >= threshold;
    return count;
}

void kWeightPair(const std::array<double, 10>& c, std::array<double, 6>& st0, std::array<double, 6>& st1,
                 const float* x0, const float* x1, int64_t n, double& e0, double& e1) {
#ifdef QUORVEL_WIDE_KERNELS
    if (usesAvx2()) return kWeightPairAvx2(c, st0, st1, x0, x1, n, e0, e1);
#endif
    kWeightPairT(c, st0, st1, x0, x1, n, e0, e1);
}

float interpolatedPeak(const float* e, int64_t n, const Kernels& k) {
#ifdef QUORVEL_WIDE_KERNELS
    if (usesAvx2()) return interpolatedPeakAvx2(e, n, k);
#endif
    return interpolatedPeakT<4, 3>(e, n, k);
}

} // namespace quorvel::LoudnessKernels

#include "analysis/LoudnessKernels.h"

#include <algorithm>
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

// One channel through the same two sections with two lanes: the shelf of sample t (lane 0) beside the
// high-pass of sample t − 1 (lane 1), as the wide build does for two channels below; the same
// operations in the same order as kWeightPairT, so the same values.
struct StaggeredOne {
    using D = double __attribute__((vector_size(16)));
    D b0, b1, b2, a1, a2; // lane 0: the shelf's; lane 1: the high-pass's
};

// One step with the sample x: the new output replaces v2 (whose role passes to v1's register);
// returns the step's input u.
QUORVEL_INLINE StaggeredOne::D staggeredOneStep(const StaggeredOne& k, float x, const StaggeredOne::D& u1,
                                                const StaggeredOne::D& u2, const StaggeredOne::D& v1,
                                                StaggeredOne::D& v2, StaggeredOne::D& e) {
    const StaggeredOne::D u = {double(x), v1[0]};
    v2 = (k.b0 * u + k.b1 * u1 + k.b2 * u2 - k.a2 * v2) - k.a1 * v1;
    e += v2 * v2;
    return u;
}

QUORVEL_INLINE void kWeightOneT(const std::array<double, 10>& c, std::array<double, 6>& st, const float* x,
                                int64_t n, double& energy) {
    using D = StaggeredOne::D;
    energy = 0;
    if (n < 1) return;
    const StaggeredOne k = {{c[0], 1.0}, {c[1], -2.0}, {c[2], 1.0}, {c[3], c[8]}, {c[4], c[9]}};
    // The shelf alone for sample 0 (in both lanes, to be computed as the pair loop computes it).
    const D in0 = D{} + double(x[0]);
    const D y0 = (c[0] * in0 + c[1] * (D{} + st[0]) + c[2] * (D{} + st[1]) - c[4] * (D{} + st[3])) - c[3] * (D{} + st[2]);
    // On entry to step t: u1 = (x[t−1], y[t−2]), u2 = (x[t−2], y[t−3]), v1 = (y[t−1], z[t−2]),
    // v2 = (y[t−2], z[t−3]).
    D u1 = {in0[0], st[2]}, u2 = {st[0], st[3]}, v1 = {y0[0], st[4]}, v2 = {st[2], st[5]};
    D e{};
    int64_t t = 1;
    for (; t + 1 < n; t += 2) {
        const D ua = staggeredOneStep(k, x[t], u1, u2, v1, v2, e);
        const D ub = staggeredOneStep(k, x[t + 1], ua, u1, v2, v1, e);
        u2 = ua, u1 = ub;
    }
    if (t < n) {
        const D ua = staggeredOneStep(k, x[t], u1, u2, v1, v2, e);
        std::swap(v1, v2);
        u2 = u1, u1 = ua;
    }
    // The high-pass alone for the last sample.
    const D y = D{} + v1[0], yp1 = D{} + u1[1], yp2 = D{} + u2[1], zm1 = D{} + v1[1], zm2 = D{} + v2[1];
    const D z = ((y - 2.0 * yp1 + yp2) - c[9] * zm2) - c[8] * zm1;
    const D ez = (D{} + e[1]) + z * z;
    st = {u1[0], u2[0], y[0], yp1[0], z[0], zm1[0]};
    energy = ez[0];
}

#ifdef QUORVEL_WIDE_KERNELS
// The same two sections over two channels with four lanes: the shelf of sample t (lanes 0, 1) runs
// beside the high-pass of sample t − 1 (lanes 2, 3), whose input is the shelf's previous output, so
// one step does both sections' multiply-adds in one register and the chain per sample stays one
// step long. The high-pass numerator 1, −2, 1 multiplies exactly, so every lane takes the same
// operations in the same order as kWeightPairT built for the same processor: the values are the same.
using D4 = double __attribute__((vector_size(32)));

struct StaggeredCoefficients {
    D4 b0, b1, b2, a1, a2; // lanes 0, 1: the shelf's; lanes 2, 3: the high-pass's
};

// One step with the samples x0, x1: the new output replaces v2 (whose role passes to v1's register);
// returns the step's input u. (A free function rather than a lambda: a lambda would not take on the
// wider build's instruction set.)
QUORVEL_INLINE D4 staggeredStep(const StaggeredCoefficients& k, float x0, float x1, const D4& u1, const D4& u2,
                                const D4& v1, D4& v2, D4& e) {
    using D = double __attribute__((vector_size(16)));
    const D in = {double(x0), double(x1)};
    const D4 u = __builtin_shufflevector(in, __builtin_shufflevector(v1, v1, 0, 1), 0, 1, 2, 3);
    v2 = (k.b0 * u + k.b1 * u1 + k.b2 * u2 - k.a2 * v2) - k.a1 * v1;
    e += v2 * v2;
    return u;
}

QUORVEL_INLINE void kWeightPairStaggered(const std::array<double, 10>& c, std::array<double, 6>& st0,
                                         std::array<double, 6>& st1, const float* x0, const float* x1, int64_t n,
                                         double& e0, double& e1) {
    using D = double __attribute__((vector_size(16)));
    const StaggeredCoefficients k = {{c[0], c[0], 1.0, 1.0}, {c[1], c[1], -2.0, -2.0}, {c[2], c[2], 1.0, 1.0},
                                     {c[3], c[3], c[8], c[8]}, {c[4], c[4], c[9], c[9]}};
    // The shelf alone for sample 0.
    const D in0 = {double(x0[0]), double(x1[0])};
    const D xm1 = {st0[0], st1[0]}, xm2 = {st0[1], st1[1]};
    const D ym1 = {st0[2], st1[2]}, ym2 = {st0[3], st1[3]};
    const D y0 = (c[0] * in0 + c[1] * xm1 + c[2] * xm2 - c[4] * ym2) - c[3] * ym1;
    // On entry to step t: u1 = (x[t−1], y[t−2]), u2 = (x[t−2], y[t−3]), v1 = (y[t−1], z[t−2]),
    // v2 = (y[t−2], z[t−3]); negative times come from the carried state.
    D4 u1 = {in0[0], in0[1], ym1[0], ym1[1]}, u2 = {xm1[0], xm1[1], ym2[0], ym2[1]};
    D4 v1 = {y0[0], y0[1], st0[4], st1[4]}, v2 = {ym1[0], ym1[1], st0[5], st1[5]};
    D4 e{};
    // Two steps per pass, so that the histories trade places instead of being copied.
    int64_t t = 1;
    for (; t + 1 < n; t += 2) {
        const D4 ua = staggeredStep(k, x0[t], x1[t], u1, u2, v1, v2, e);         // output of t in v2
        const D4 ub = staggeredStep(k, x0[t + 1], x1[t + 1], ua, u1, v2, v1, e); // output of t + 1 in v1
        u2 = ua, u1 = ub;
    }
    if (t < n) {
        const D4 ua = staggeredStep(k, x0[t], x1[t], u1, u2, v1, v2, e);
        std::swap(v1, v2);
        u2 = u1, u1 = ua;
    }
    // The high-pass alone for the last sample.
    const D y = {v1[0], v1[1]}, yp1 = {u1[2], u1[3]}, yp2 = {u2[2], u2[3]};
    const D zm1 = {v1[2], v1[3]}, zm2 = {v2[2], v2[3]};
    const D z = ((y - 2.0 * yp1 + yp2) - c[9] * zm2) - c[8] * zm1;
    const D ez = D{e[2], e[3]} + z * z;
    st0 = {u1[0], u2[0], y[0], yp1[0], z[0], zm1[0]};
    st1 = {u1[1], u2[1], y[1], yp1[1], z[1], zm1[1]};
    e0 = ez[0];
    e1 = ez[1];
}
#endif

// What lets the interpolator pass over outputs that provably cannot exceed a floor (the running
// maximum). Per phase, |out[i]| ≤ |k5·e[i+5] + k6·e[i+6]| + outer·magnitude, where k5 and k6 are the
// two central taps (the heaviest), outer the sum of |tap| over the other ten and magnitude the largest
// |e|. A phase whose whole bound (Σ|tap| × magnitude) stays at the floor is left out; an output of the
// others is computed only when its central part passes `centre`.
struct PeakSkip {
    int phases = 0;              // bit j: phase j may exceed the floor
    bool centred = false;        // the central parts are worth testing (see peakSkip)
    std::array<float, 3> centre; // per phase: the largest |central part| that cannot exceed the floor
};

PeakSkip peakSkip(const Kernels& k, float floor, float magnitude) {
    PeakSkip s;
    for (size_t j = 0; j < 3; ++j) {
        float absSum = 0, outer = 0;
        for (size_t p = 0; p < 12; ++p) {
            absSum += std::fabs(k[j][p]);
            if (p != 5 && p != 6) outer += std::fabs(k[j][p]);
        }
        // The slack covers the rounding of the 12-term sums and of these bounds (below 2·10⁻⁶ of
        // absSum × magnitude) with a hundredfold margin. A NaN or an infinity leaves nothing out.
        const float slack = 1e-4f * absSum * magnitude;
        if (!(absSum * magnitude + slack <= floor)) s.phases |= 1 << j;
        const float centre = floor - outer * magnitude - slack;
        s.centre[j] = std::isfinite(centre) ? centre : -1.0f;
    }
    // Testing the central parts pays only when a fair share of them passes: when every phase that
    // may exceed the floor lets at least half the central part's range through.
    s.centred = s.phases != 0;
    for (size_t j = 0; j < 3; ++j)
        if (s.phases & (1 << j))
            s.centred = s.centred && s.centre[j] >= 0.5f * (std::fabs(k[j][5]) + std::fabs(k[j][6])) * magnitude;
    return s;
}

template <class I>
QUORVEL_INLINE bool anyLane(const I& mask) {
    uint64_t w[sizeof(I) / 8];
    std::memcpy(w, &mask, sizeof mask);
    uint64_t any = 0;
    for (uint64_t v : w) any |= v;
    return any != 0;
}

// Phases is the set of phases that may exceed the floor (bit j for phase j).
template <int W, int U, int Phases, bool Centred>
QUORVEL_INLINE float interpolatedPeakT(const float* e, int64_t n, const Kernels& k, const PeakSkip& skip) {
    using F = typename Vec<W>::F;
    using I = typename Vec<W>::I;
    constexpr bool on[3] = {(Phases & 1) != 0, (Phases & 2) != 0, (Phases & 4) != 0};
    F kv[3][12], centre[3];
    for (int j = 0; j < 3; ++j) {
        for (int p = 0; p < 12; ++p) kv[j][p] = F{} + k[size_t(j)][size_t(p)];
        centre[j] = F{} + skip.centre[size_t(j)];
    }
    // U × W outputs per step: 3 × U independent accumulations keep the multiply-add units busy.
    // (Computed outputs must not depend on the test: its steps are the same as the computing ones.)
    F m{};
    int64_t i = 0;
    for (; i + U * W <= n; i += U * W) {
        if constexpr (Centred) {
            // The central parts first: most steps of a loud, dense signal end here. (A NaN output
            // passes; it never raises the maximum anyway.)
            I exceeds{};
            for (int u = 0; u < U; ++u) {
                const F v5 = load<F>(e + i + u * W + 5), v6 = load<F>(e + i + u * W + 6);
                for (int j = 0; j < 3; ++j)
                    if (on[j]) exceeds |= vabs<W>(v5 * kv[j][5] + v6 * kv[j][6]) > centre[j];
            }
            if (!anyLane(exceeds)) continue;
        }
        F s[3][U] = {};
        for (int p = 0; p < 12; ++p) {
            for (int u = 0; u < U; ++u) {
                const F v = load<F>(e + i + u * W + p);
                for (int j = 0; j < 3; ++j)
                    if (on[j]) s[j][u] += v * kv[j][p];
            }
        }
        for (int u = 0; u < U; ++u)
            for (int j = 0; j < 3; ++j)
                if (on[j]) m = vmax(m, vabs<W>(s[j][u]));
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

template <int W, int U, bool Centred>
QUORVEL_INLINE float peakOfPhases(const float* e, int64_t n, const Kernels& k, const PeakSkip& skip) {
    switch (skip.phases) {
    case 1: return interpolatedPeakT<W, U, 1, Centred>(e, n, k, skip);
    case 2: return interpolatedPeakT<W, U, 2, Centred>(e, n, k, skip);
    case 3: return interpolatedPeakT<W, U, 3, Centred>(e, n, k, skip);
    case 4: return interpolatedPeakT<W, U, 4, Centred>(e, n, k, skip);
    case 5: return interpolatedPeakT<W, U, 5, Centred>(e, n, k, skip);
    case 6: return interpolatedPeakT<W, U, 6, Centred>(e, n, k, skip);
    default: return interpolatedPeakT<W, U, 7, Centred>(e, n, k, skip);
    }
}

template <int W, int U>
QUORVEL_INLINE float interpolatedPeakOf(const float* e, int64_t n, const Kernels& k, float floor, float magnitude) {
    const PeakSkip skip = peakSkip(k, floor, magnitude);
    if (skip.phases == 0) return 0;
    return skip.centred ? peakOfPhases<W, U, true>(e, n, k, skip) : peakOfPhases<W, U, false>(e, n, k, skip);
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
    if (n < 1) return kWeightPairT(c, st0, st1, x0, x1, n, e0, e1);
    kWeightPairStaggered(c, st0, st1, x0, x1, n, e0, e1);
}
QUORVEL_AVX2 void kWeightOneAvx2(const std::array<double, 10>& c, std::array<double, 6>& st, const float* x,
                                 int64_t n, double& energy) {
    kWeightOneT(c, st, x, n, energy);
}
QUORVEL_AVX2 float interpolatedPeakAvx2(const float* e, int64_t n, const Kernels& k, float floor, float magnitude) {
    return interpolatedPeakOf<8, 4>(e, n, k, floor, magnitude);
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

void kWeightOne(const std::array<double, 10>& c, std::array<double, 6>& st, const float* x, int64_t n,
                double& energy) {
#ifdef QUORVEL_WIDE_KERNELS
    if (usesAvx2()) return kWeightOneAvx2(c, st, x, n, energy);
#endif
    kWeightOneT(c, st, x, n, energy);
}

float interpolatedPeak(const float* e, int64_t n, const Kernels& k, float floor, float magnitude) {
#ifdef QUORVEL_WIDE_KERNELS
    if (usesAvx2()) return interpolatedPeakAvx2(e, n, k, floor, magnitude);
#endif
    return interpolatedPeakOf<4, 3>(e, n, k, floor, magnitude);
}

} // namespace quorvel::LoudnessKernels

#pragma once
// The per-sample loops of the loudness meter, written on vector types so that every pass over a run
// of samples is a few vector instructions per sample. On x86-64 processors with AVX2 and FMA a wider
// build of the same loops is chosen at run time (release builds target the x86-64 baseline).

#include <array>
#include <cmath>
#include <cstdint>

namespace quorvel::LoudnessKernels {

struct RunStats {
    float max, min;          // largest and smallest sample
    double sum, sumSquares;  // in 64-bit
};

// Largest and smallest sample, sum and sum of squares of x[0 ..< n] (n >= 1).
RunStats runStats(const float* x, int64_t n);

// Number of samples with |x| >= threshold.
int64_t countAtLeast(const float* x, int64_t n, float threshold);

// The BS.1770-4 K-weighting (shelf, then RLB high-pass with numerator 1, −2, 1) over two channels at
// once, as two direct-form-I sections: per section y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] − a1·y[n−1]
// − a2·y[n−2]. state holds x[n−1], x[n−2], y[n−1], y[n−2], z[n−1], z[n−2] of each channel and is
// carried over; energy receives each channel's sum of squared outputs. coefficients: b0, b1, b2, a1, a2
// of the shelf, then of the high-pass.
void kWeightPair(const std::array<double, 10>& coefficients, std::array<double, 6>& state0,
                 std::array<double, 6>& state1, const float* x0, const float* x1, int64_t n, double& energy0,
                 double& energy1);

// The same filter over one channel (cheaper than a pair with one lane idle).
void kWeightOne(const std::array<double, 10>& coefficients, std::array<double, 6>& state, const float* x, int64_t n,
                double& energy);

using Kernels = std::array<std::array<float, 12>, 3>;

// The largest |out[i]| over the three kernels, out[i] = Σ_{p<12} e[i+p]·kernel[p], for i < n
// (e holds n + 11 samples), where it exceeds floor; otherwise some value no greater than floor.
// magnitude is at least the largest |e[i]|: together with floor it proves most outputs of a loud
// signal unable to exceed floor without computing them, so max(floor, result) is exactly what
// computing every output would give.
float interpolatedPeak(const float* e, int64_t n, const Kernels& kernels, float floor = 0,
                       float magnitude = INFINITY);

// True when the wider build runs on this processor (and has not been turned off).
bool usesAvx2();
// Tests and benchmarks turn the wider build off to compare it with the baseline.
void allowWide(bool allowed);

} // namespace quorvel::LoudnessKernels

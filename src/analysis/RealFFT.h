#pragma once
// Real-input forward FFT of a power-of-two length n, reduced to n/2 magnitudes.
//
// Scaling: magnitude k (0 <= k < n/2) is |2·X[k]| of the unnormalised DFT X of the input, and
// magnitude 0 is |2·X[0]| alone (the Nyquist term X[n/2] is not reported). The factor 2 is part of
// the contract: the descriptors compare these magnitudes against small absolute limits.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

class RealFFT {
public:
    // Transform length n = 2^log2n (1 <= log2n <= 30); absent when the set-up cannot be made.
    static std::optional<RealFFT> make(int log2n);

    size_t size() const { return n_; }

    // n real samples in (the first n of input; input must hold at least n), n/2 magnitudes out
    // (output must hold at least n/2). When window is given (n values), each sample is multiplied by
    // it first. False, with output untouched, when a span is too short.
    bool magnitudes(std::span<const float> input, std::span<float> output,
                    std::span<const float> window = {});
    std::vector<float> magnitudes(std::span<const float> input);

    // Plans made from now on are remembered in the FFTW wisdom file at `path`, and a plan the file
    // already holds is taken from it without the planner's search (a fixed cost of some 25 million
    // instructions per process, more than a short file's whole analysis). The file is read at the first
    // plan after this call and rewritten (whole, by rename) when a plan adds to it; a missing, damaged
    // or foreign file only costs the search. Wisdom holds the plans FFTW_ESTIMATE chose, so the
    // transforms and their results are the same either way.
    static void keepWisdomIn(std::string path);

    // The normalised periodic Hann window of length n: w[i] = 0.8165 × (1 − cos(2πi/n)).
    static std::vector<float> hannWindow(size_t n);

private:
    struct FftwFree {
        void operator()(void* p) const;
    };
    RealFFT(size_t n, void* plan);

    size_t n_;
    void* plan_;                               // fftwf_plan, cached per length and shared; never destroyed
    std::unique_ptr<float, FftwFree> in_;      // n samples, SIMD-aligned as the plan expects
    std::unique_ptr<float, FftwFree> out_;     // n/2 + 1 complex values (interleaved re, im)
};

} // namespace quorvel

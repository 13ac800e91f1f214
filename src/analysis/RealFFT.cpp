#include "analysis/RealFFT.h"

#include <fftw3.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace quorvel {

namespace {

std::mutex planMutex;
std::string wisdomPath;   // empty: plans are not remembered
bool wisdomRead = false;  // the file has been read since the path was set

// Writes all wisdom to the file; a failure only leaves the file as it was.
void saveWisdom() {
    char* text = fftwf_export_wisdom_to_string();
    if (!text) return;
    const std::string temp = wisdomPath + ".new." + std::to_string(::getpid());
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
        const size_t size = std::strlen(text);
        const bool ok = std::fwrite(text, 1, size, f) == size;
        if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), wisdomPath.c_str()) != 0) std::remove(temp.c_str());
    }
    std::free(text);
}

// One plan per length, made once with FFTW_ESTIMATE (no measuring, so creation is cheap) and reused
// through the new-array interface, which FFTW allows from any thread at once.
fftwf_plan planFor(int log2n) {
    static std::once_flag threadSafe;
    std::call_once(threadSafe, [] { fftwf_make_planner_thread_safe(); });

    static std::array<fftwf_plan, 31> plans{};
    std::lock_guard lock(planMutex);
    fftwf_plan& plan = plans[size_t(log2n)];
    if (!plan) {
        const bool remember = !wisdomPath.empty();
        if (remember && !wisdomRead) {
            wisdomRead = true;
            fftwf_import_wisdom_from_filename(wisdomPath.c_str());
        }
        const size_t n = size_t(1) << log2n;
        float* in = fftwf_alloc_real(n);
        fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
        if (in && out) {
            // From the wisdom when it holds this length; otherwise planned, and the wisdom saved.
            if (remember) plan = fftwf_plan_dft_r2c_1d(int(n), in, out, FFTW_ESTIMATE | FFTW_WISDOM_ONLY);
            if (!plan) {
                plan = fftwf_plan_dft_r2c_1d(int(n), in, out, FFTW_ESTIMATE);
                if (plan && remember) saveWisdom();
            }
        }
        fftwf_free(in);
        fftwf_free(out);
    }
    return plan;
}

} // namespace

void RealFFT::FftwFree::operator()(void* p) const { fftwf_free(p); }

RealFFT::RealFFT(size_t n, void* plan) : n_(n), plan_(plan) {}

std::optional<RealFFT> RealFFT::make(int log2n) {
    if (log2n < 1 || log2n > 30) return std::nullopt;
    fftwf_plan plan = planFor(log2n);
    if (!plan) return std::nullopt;
    const size_t n = size_t(1) << log2n;
    RealFFT fft(n, plan);
    fft.in_.reset(fftwf_alloc_real(n));
    fft.out_.reset(reinterpret_cast<float*>(fftwf_alloc_complex(n / 2 + 1)));
    if (!fft.in_ || !fft.out_) return std::nullopt;
    return fft;
}

bool RealFFT::magnitudes(std::span<const float> input, std::span<float> output, std::span<const float> window) {
    const size_t n = n_, half = n_ / 2;
    if (input.size() < n || output.size() < half || (!window.empty() && window.size() < n)) return false;
    float* in = in_.get();
    if (window.empty()) {
        for (size_t i = 0; i < n; ++i) in[i] = input[i];
    } else {
        for (size_t i = 0; i < n; ++i) in[i] = input[i] * window[i];
    }
    float* out = out_.get();
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(plan_), in, reinterpret_cast<fftwf_complex*>(out));

    // Packed-real convention: every bin doubled; bin 0 is the DC term alone.
    output[0] = 2.0f * std::fabs(out[0]);
    for (size_t k = 1; k < half; ++k) {
        const float re = out[2 * k], im = out[2 * k + 1];
        output[k] = 2.0f * std::sqrt(re * re + im * im);
    }
    return true;
}

std::vector<float> RealFFT::magnitudes(std::span<const float> input) {
    std::vector<float> out(n_ / 2);
    if (!magnitudes(input, out)) return {};
    return out;
}

void RealFFT::keepWisdomIn(std::string path) {
    std::lock_guard lock(planMutex);
    wisdomPath = std::move(path);
    wisdomRead = false;
}

std::vector<float> RealFFT::hannWindow(size_t n) {
    std::vector<float> w(n);
    auto cosine = [n](size_t i) { return std::cos(2.0 * M_PI * double(i) / double(n)); };
    if (n % 4 != 0) {
        for (size_t i = 0; i < n; ++i) w[i] = float(0.8165 * (1.0 - cosine(i)));
        return w;
    }
    // The cosine of the first quarter only (a fixed cost per process that once outweighed a short
    // file's transforms); the rest by cos(π − a) = −cos a and cos(2π − a) = cos a. The windows come out
    // bit for bit as from a cosine per sample.
    std::vector<double> c(n / 4 + 1);
    for (size_t i = 0; i <= n / 4; ++i) c[i] = cosine(i);
    for (size_t i = 0; i < n; ++i) {
        const size_t k = i <= n / 2 ? i : n - i;
        const double v = k <= n / 4 ? c[k] : -c[n / 2 - k];
        w[i] = float(0.8165 * (1.0 - v));
    }
    return w;
}

} // namespace quorvel

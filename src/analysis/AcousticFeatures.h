#pragma once
// Spectral and temporal descriptors of a short excerpt of a sound (a few seconds around its loudest
// moment): centroid, 85 % roll-off, flatness, zero-crossing rate, band shares, stereo correlation
// and mains hum, plus a one-line text of them for the naming service.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/RealFFT.h"

namespace quorvel {

struct AcousticFeatures {
    double centroidHz = 0;         // centroid of the mean magnitude spectrum, Hz
    double rolloffHz = 0;          // 85 % of the summed magnitude lies below, Hz
    double flatness = 0;           // geometric / arithmetic mean above 50 Hz, 0…1
    double zeroCrossingRate = 0;   // sign changes per sample of the mono mix (not per second)
    double lowPct = 0;             // share of power below 250 Hz, percent
    double midPct = 0;             // 250 Hz … 4 kHz, percent
    double highPct = 0;            // 4 kHz … Nyquist, percent
    std::optional<double> stereoCorrelation; // first two channels, −1…1; absent for mono or a silent channel
    bool humDetected = false;      // a 50 Hz or 60 Hz mains line stands out

    // excerpt: one vector per channel, all of the first channel's length. Absent when there is no
    // channel, 4096 samples or fewer, a sample rate not above 0, or a silent excerpt.
    static std::optional<AcousticFeatures> compute(const std::vector<std::vector<float>>& excerpt, double sampleRate);

    // Working memory of compute, kept between calls (see AnalysisArena): the mono mix, the spectra
    // and the two transforms with their aligned buffers.
    struct Scratch {
        std::vector<float> mono;
        std::vector<float> magnitudes;
        std::vector<double> meanSpectrum;
        std::optional<RealFFT> frameFft; // 2048 points
        std::optional<RealFFT> humFft;   // 65,536 points
        std::vector<float> humMagnitudes;
    };
    // The same figures, computed in `scratch`.
    static std::optional<AcousticFeatures> compute(const std::vector<std::vector<float>>& excerpt, double sampleRate,
                                                   Scratch& scratch);

    // "spectral centroid 1234 Hz, 85% rolloff 3457 Hz, flatness 0.12 (mixed tonal + noisy), …"
    std::string summary() const;

private:
    // True when the first 65,536 samples show a narrow line at 50 Hz or 60 Hz, about 18 dB above its
    // ±15 Hz neighbourhood.
    static bool detectHum(std::span<const float> mono, double fs, Scratch& scratch);
};

} // namespace quorvel

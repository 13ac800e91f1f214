#pragma once
// The plain-text loudness report that the panel copies to the clipboard and `quorvel report` prints,
// and the number formatting and derived figures it shares with the loudness view.

#include <optional>
#include <string>
#include <string_view>

#include "analysis/LoudnessResult.h"

namespace quorvel::LoudnessReport {

// A present, finite value with a fixed number of decimals ("%.1f" by default), else "—". Always with a
// decimal point, whatever the process locale, and never a negative zero ("-0.0" reads "0.0").
std::string format(std::optional<double> value, int decimals = 1);
// The same with an explicit sign ("%+.1f"): "+7.0", "-2.0".
std::string formatSigned(std::optional<double> value, int decimals = 1);

// Peak to short-term loudness ratio, dB: truePeakDB − shortTermMax; absent when shortTermMax is not finite.
std::optional<double> psr(const LoudnessResult& r);
// Peak to loudness ratio, dB: truePeakDB − integrated; absent when integrated is absent.
std::optional<double> plr(const LoudnessResult& r);
// Crest factor, dB: samplePeakDB − rmsDB (not finite for silence).
double crest(const LoudnessResult& r);
// DC offset in percent of full scale (shown with two decimals).
double dcPercent(const LoudnessResult& r);

// Twelve lines joined by line feeds (none after the last); the file name alone without a result.
std::string reportText(const std::optional<LoudnessResult>& result, std::string_view fileName);

} // namespace quorvel::LoudnessReport

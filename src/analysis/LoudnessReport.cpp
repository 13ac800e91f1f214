/*
 * Turns a LoudnessResult into text. format renders an optional figure with fixed decimals through
 * std::to_chars, so the decimal point never depends on the locale, and formatSigned adds a plus
 * sign to it. psr, plr, crest and dcPercent derive figures from the result's fields. reportText
 * writes the file name, then one figure per line, each line starting with a line feed so that
 * nothing follows the last one.
 */
#include "analysis/LoudnessReport.h"

#include <charconv>
#include <cmath>

namespace quorvel::LoudnessReport {

std::string format(std::optional<double> value, int decimals) {
    if (!value || !std::isfinite(*value)) return "—";
    char buf[400]; // the widest finite double in fixed notation fits
    const auto written = std::to_chars(buf, buf + sizeof buf, *value, std::chars_format::fixed, decimals);
    // A conversion error gives the same dash as an absent value.
    if (written.ec != std::errc()) return "—";
    std::string text(buf, written.ptr);
    // A value that rounds to zero has no sign: −0.04 dB reads "0.0", not "-0.0".
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

std::string formatSigned(std::optional<double> value, int decimals) {
    std::string s = format(value, decimals);
    // The dash and negative values stay as they are; "7.0" becomes "+7.0", and a rounded zero
    // "0.0" becomes "+0.0".
    if (s != "—" && s.front() != '-') s.insert(s.begin(), '+');
    return s;
}

std::optional<double> psr(const LoudnessResult& r) {
    if (!std::isfinite(r.shortTermMax)) return std::nullopt;
    // Worked example: a true peak of -1.0 dBTP and a short-term max of -9.0 LUFS give 8.0 dB.
    return r.truePeakDB - r.shortTermMax;
}

std::optional<double> plr(const LoudnessResult& r) {
    if (!r.integrated) return std::nullopt;
    return r.truePeakDB - *r.integrated;
}

double crest(const LoudnessResult& r) { return r.samplePeakDB - r.rmsDB; }

double dcPercent(const LoudnessResult& r) { return r.dcOffset * 100.0; }

std::string reportText(const std::optional<LoudnessResult>& result, std::string_view fileName) {
    std::string out(fileName);
    if (!result) return out;
    const LoudnessResult& r = *result;
    auto line = [&out](std::string_view label, const std::string& value, std::string_view unit) {
        out += '\n';
        out += label;
        out += value;
        out += unit;
    };
    line("Integrated loudness : ", format(r.integrated), " LUFS");
    line("Loudness range      : ", format(r.lra), " LU");
    line("Short-term max      : ", format(r.shortTermMax), " LUFS");
    line("Momentary max       : ", format(r.momentaryMax), " LUFS");
    line("True peak max       : ", format(r.truePeakDB), " dBTP");
    line("Sample peak         : ", format(r.samplePeakDB), " dBFS");
    line("PSR (peak/short-term): ", format(psr(r)), " dB");
    line("PLR (peak/loudness) : ", format(plr(r)), " dB");
    // The label starts the whole row and the unit is empty, so value carries RMS, crest, DC and
    // clip count joined by " · "; DC uses two decimals and the clip count is an integer.
    line("RMS ", format(r.rmsDB) + " dBFS · Crest " + format(crest(r)) + " dB · DC " + format(dcPercent(r), 2) +
                     "% · Clipped samples " + std::to_string(r.clippedSamples),
         "");
    line("Loudest moment      : ", format(r.loudestTime, 2), "s");
    line("Silence head/tail   : ", format(r.silenceHead, 2) + "s / " + format(r.silenceTail, 2), "s");
    return out;
}

} // namespace quorvel::LoudnessReport

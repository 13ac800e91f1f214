#include "cli/LoudnessJson.h"

#include <charconv>
#include <cmath>

namespace quorvel::cli {

namespace {

Json number(double v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
}

// A 32-bit value as the shortest decimal that reads back as it, so that -23.4f prints as -23.4.
Json number(float v) {
    if (!std::isfinite(v)) return nullptr;
    char buf[32];
    const auto written = std::to_chars(buf, buf + sizeof buf, v);
    double shortest = v;
    if (written.ec == std::errc()) std::from_chars(buf, written.ptr, shortest);
    return shortest;
}

Json series(const std::vector<float>& values) {
    Json a = Json::array();
    for (float v : values) a.push_back(number(v));
    return a;
}

} // namespace

Json toJson(const LoudnessResult& r, bool withSeries) {
    Json j = Json::object();
    if (r.integrated) j["integrated"] = number(*r.integrated);
    j["lra"] = number(r.lra);
    j["short_term_max"] = number(r.shortTermMax);
    j["momentary_max"] = number(r.momentaryMax);
    j["true_peak_db"] = number(r.truePeakDB);
    j["sample_peak_db"] = number(r.samplePeakDB);
    j["rms_db"] = number(r.rmsDB);
    j["dc_offset"] = number(r.dcOffset);
    j["clipped_samples"] = r.clippedSamples;
    j["loudest_time"] = number(r.loudestTime);
    j["silence_head"] = number(r.silenceHead);
    j["silence_tail"] = number(r.silenceTail);
    j["duration"] = number(r.duration);
    j["hop_seconds"] = number(r.hopSeconds);
    if (withSeries) {
        j["momentary"] = series(r.momentary);
        j["short_term"] = series(r.shortTerm);
    }
    return j;
}

} // namespace quorvel::cli

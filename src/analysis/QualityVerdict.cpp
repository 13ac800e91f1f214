/*
 * Rates a file by gathering reasons into two lists, unusable and polish, with each rule appending
 * in a fixed order. Rules that read the loudness result run only when one exists. Any unusable
 * reason decides the rating over polish reasons, and with neither the rating is "good" with a
 * fixed reason.
 */
#include "analysis/QualityVerdict.h"

#include <algorithm>
#include <cstdio>

namespace quorvel {

QualityVerdict QualityVerdict::evaluate(const Analysis& analysis, const std::optional<LoudnessResult>& loudness,
                                        const std::optional<AcousticFeatures>& features) {
    std::vector<std::string> unusable, polish;
    // Missing audio info or duration counts as 0 s, which then adds "under 0.5 s".
    const double d = analysis.audio && analysis.audio->duration_sec ? *analysis.audio->duration_sec : 0.0;

    if (analysis.flags && analysis.flags->possibly_corrupt.value_or(false)) unusable.emplace_back("possibly corrupt");
    if (d < 0.5) unusable.emplace_back("under 0.5 s");

    if (loudness) {
        const LoudnessResult& l = *loudness;
        if (l.samplePeakDB < -80) unusable.emplace_back("silent");

        if (l.clippedSamples > 0) {
            // Clipped samples (all channels) per frame of the file.
            const double rate = analysis.audio && analysis.audio->sample_rate ? double(*analysis.audio->sample_rate) : 48000.0;
            const double frames = rate * d;
            // At 48000 Hz over 2 s there are 96000 frames, so 1000 clipped samples (0.0104) count
            // as heavy. Under one frame always counts as heavy and avoids dividing by zero.
            polish.emplace_back(frames < 1 || double(l.clippedSamples) / frames > 0.01 ? "heavy clipping" : "clipping");
        }

        if (l.dcOffset > 0.02) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "DC offset %.1f%%", l.dcOffset * 100);
            polish.emplace_back(buf);
        }

        // A 10 s file with 2 s of head and 1 s of tail silence gives 0.3, above 0.25.
        if (d > 2 && (l.silenceHead + l.silenceTail) / d > 0.25) polish.emplace_back("lots of dead air — trim");

        // Noise floor: the 10th-percentile momentary loudness of a file that is never quiet, with a
        // wide loudness range (a loud background under varying foreground).
        if (!l.momentary.empty()) {
            std::vector<float> sorted(l.momentary.begin(), l.momentary.end());
            std::sort(sorted.begin(), sorted.end());
            const size_t n = sorted.size();
            // With 100 entries this is sorted[10].
            const float tenth = sorted[n >= 10 ? n / 10 : 0];
            if (n > 20 && tenth > -35 && l.lra > 6) polish.emplace_back("high noise floor");
        }
    }

    if (features && features->humDetected) polish.emplace_back("mains hum");
    // The 0.5 s lower bound keeps this from repeating the "under 0.5 s" reason.
    if (d >= 0.5 && d < 3) polish.emplace_back("very short (<3 s)");

    if (!unusable.empty()) return {"unusable", std::move(unusable)};
    if (!polish.empty()) return {"needs_polishing", std::move(polish)};
    return {"good", {"clean — no clipping, hum or dead air"}};
}

} // namespace quorvel

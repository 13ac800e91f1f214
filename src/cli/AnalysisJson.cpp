/*
 * Converts analysis results into Json objects for output. Each section of an Analysis appears only
 * when present, and within a section, optional fields are written through put only when set, so
 * absent values leave no key rather than a null. Required numbers, such as the feature bands and a
 * cue's position, are always written. Tags, features and verdicts each have their own converter.
 */
#include "cli/AnalysisJson.h"

#include <cmath>

namespace quorvel::cli {

namespace {

template <typename T>
void put(Json& j, const char* key, const std::optional<T>& v) {
    // An unset optional writes no key at all, so readers must treat a missing key as unknown.
    if (v) j[key] = *v;
}

} // namespace

Json toJson(const Analysis& a) {
    Json j = Json::object();
    // Each section is built whole and then assigned once, so a present section with no set fields
    // still appears as an empty object.
    if (a.file) {
        Json f = Json::object();
        put(f, "name", a.file->name);
        put(f, "size_mb", a.file->size_mb);
        put(f, "path", a.file->path);
        j["file"] = f;
    }
    if (a.audio) {
        Json au = Json::object();
        put(au, "duration_sec", a.audio->duration_sec);
        put(au, "sample_rate", a.audio->sample_rate);
        put(au, "channels", a.audio->channels);
        put(au, "bit_depth", a.audio->bit_depth);
        put(au, "format", a.audio->format);
        j["audio"] = au;
    }
    if (a.bext) {
        Json b = Json::object();
        put(b, "description", a.bext->description);
        put(b, "originator", a.bext->originator);
        put(b, "timecode", a.bext->timecode);
        put(b, "loudness_value_lufs", a.bext->loudness_value_lufs);
        j["bext"] = b;
    }
    if (a.ixmp) {
        Json x = Json::object();
        put(x, "scene", a.ixmp->scene);
        put(x, "take", a.ixmp->take);
        put(x, "note", a.ixmp->note);
        if (a.ixmp->tracks) {
            Json tracks = Json::array();
            for (const auto& t : *a.ixmp->tracks) {
                Json tj = Json::object();
                // Each track is a map of optional values, and unset ones are dropped, so tracks
                // can differ in their keys.
                for (const auto& [k, v] : t) put(tj, k.c_str(), v);
                tracks.push_back(tj);
            }
            x["tracks"] = tracks;
        }
        j["ixmp"] = x;
    }
    if (a.tags) {
        // Every text field under the format's own name; nlohmann keeps the names sorted.
        Json t = Json::object();
        for (const auto& [name, values] : a.tags->fields) t[name] = values;
        j["tags"] = t;
    }
    if (a.flags) {
        Json fl = Json::object();
        put(fl, "too_short", a.flags->too_short);
        put(fl, "very_short", a.flags->very_short);
        put(fl, "possibly_corrupt", a.flags->possibly_corrupt);
        put(fl, "proprietary_metadata", a.flags->proprietary_metadata);
        put(fl, "proprietary_source", a.flags->proprietary_source);
        put(fl, "no_metadata", a.flags->no_metadata);
        put(fl, "missing_timecode", a.flags->missing_timecode);
        // active_count comes from the flags themselves, not from counting the keys written above.
        fl["active_count"] = a.flags->activeCount();
        j["flags"] = fl;
    }
    if (a.cues) {
        Json cues = Json::array();
        for (const CuePoint& c : *a.cues) {
            Json cj = Json::object();
            // A cue always has its position; only its label may be left out.
            cj["position_sec"] = c.position_sec;
            put(cj, "label", c.label);
            cues.push_back(cj);
        }
        j["cues"] = cues;
    }
    return j;
}

Json toJson(const FileTags& t) {
    Json j = Json::object();
    put(j, "ucs", t.ucs);
    put(j, "quality", t.quality);
    put(j, "content_type", t.contentType);
    put(j, "ai_description", t.aiDescription);
    // Keywords are written even when empty, unlike the optional fields above.
    j["keywords"] = t.keywords;
    return j;
}

Json toJson(const AcousticFeatures& f) {
    Json j = Json::object();
    j["centroid_hz"] = f.centroidHz;
    j["rolloff_hz"] = f.rolloffHz;
    j["flatness"] = f.flatness;
    j["zero_crossing_rate"] = f.zeroCrossingRate;
    j["low_pct"] = f.lowPct;
    j["mid_pct"] = f.midPct;
    j["high_pct"] = f.highPct;
    put(j, "stereo_correlation", f.stereoCorrelation);
    j["hum_detected"] = f.humDetected;
    // The text from summary() is included alongside the raw numbers.
    j["summary"] = f.summary();
    return j;
}

Json toJson(const QualityVerdict& v) {
    Json j = Json::object();
    // Both fields are always written, and reasons may be an empty array.
    j["rating"] = v.rating;
    j["reasons"] = v.reasons;
    return j;
}

} // namespace quorvel::cli

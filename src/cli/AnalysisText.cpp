/*
 * Renders one file's analysis as indented plain text. Each helper turns one record (file, audio,
 * bext, iXML, tags, loudness, features) into a Section of label/value rows, and writeAnalysisText
 * writes those sections in a fixed order after the path line, followed by an issues line and the
 * verdict. Section buffers its rows, so a heading with nothing under it never appears. Numbers go
 * through LoudnessReport::format so they round the way the loudness report does. Any text that
 * comes from the file passes through terminalSafe before it is written.
 */
#include "cli/AnalysisText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "analysis/LoudnessReport.h"
#include "cli/TerminalText.h"

namespace quorvel::cli {

namespace {

using LoudnessReport::format;

// Collects "Label: value" rows under one heading; nothing is written for a heading without rows.
class Section {
public:
    // The heading is written with two spaces of indent and each row with four, so rows sit under
    // their heading.
    explicit Section(std::string heading) : heading(std::move(heading)) {}
    void add(const std::string& label, const std::string& value) { rows.push_back("    " + label + ": " + value); }
    // An absent or empty text adds no row, so a section whose texts are all empty is not written
    // at all.
    void addText(const std::string& label, const std::optional<std::string>& value) {
        if (value && !value->empty()) add(label, terminalSafe(*value));
    }
    void addLine(const std::string& line) { rows.push_back("    " + line); }
    void write(std::ostream& out) const {
        if (rows.empty()) return;
        out << "  " << heading << "\n";
        for (const auto& r : rows) out << r << "\n";
    }

private:
    std::string heading;
    std::vector<std::string> rows;
};

std::string fixed(double v, int decimals) { return format(v, decimals); }

Section fileSection(const FileInfo& f) {
    Section s("File");
    s.addText("Name", f.name);
    if (f.size_mb) s.add("Size", fixed(*f.size_mb, 2) + " MB");
    return s;
}

Section audioSection(const AudioInfo& a) {
    Section s("Audio");
    s.addText("Format", a.format);
    if (a.duration_sec) s.add("Duration", fixed(*a.duration_sec, 2) + " s");
    if (a.sample_rate) s.add("Sample rate", std::to_string(*a.sample_rate) + " Hz");
    if (a.channels) s.add("Channels", std::to_string(*a.channels));
    if (a.bit_depth) s.add("Bit depth", std::to_string(*a.bit_depth) + "-bit");
    return s;
}

Section bextSection(const BextInfo& b) {
    Section s("Broadcast Wave (bext)");
    s.addText("Description", b.description);
    s.addText("Originator", b.originator);
    s.addText("Timecode", b.timecode);
    if (b.loudness_value_lufs) s.add("Loudness value", fixed(*b.loudness_value_lufs, 1) + " LUFS");
    return s;
}

Section ixmlSection(const IxmlInfo& x) {
    Section s("iXML");
    s.addText("Scene", x.scene);
    s.addText("Take", x.take);
    s.addText("Note", x.note);
    // Each track's facts are the key/value pairs that have a value. A track with none shows a
    // dash, so the 1-based track numbers still follow the list index.
    if (x.tracks) {
        for (size_t i = 0; i < x.tracks->size(); ++i) {
            std::string facts;
            for (const auto& [key, value] : (*x.tracks)[i]) {
                if (!value) continue;
                facts += (facts.empty() ? "" : " \xC2\xB7 ") + key + " " + *value; // " · "
            }
            // The joined text is made terminal-safe as a whole, because both keys and values come
            // from the file.
            s.add("Track " + std::to_string(i + 1), facts.empty() ? "—" : terminalSafe(facts));
        }
    }
    return s;
}

// The flags that are set, in the words of the bubble's issue list.
std::string issues(const FlagsInfo& f) {
    // A flag that is not set counts as false.
    auto on = [](const std::optional<bool>& flag) { return flag.value_or(false); };
    std::vector<std::string> list;
    // very_short is checked first and excludes too_short, so at most one length item is listed.
    if (on(f.very_short)) list.emplace_back("very short");
    else if (on(f.too_short)) list.emplace_back("short (under 3 s)");
    if (on(f.possibly_corrupt)) list.emplace_back("possibly corrupt");
    if (on(f.proprietary_metadata))
        list.push_back("proprietary source (" + terminalSafe(f.proprietary_source.value_or("commercial library")) + ")");
    if (on(f.no_metadata)) list.emplace_back("no embedded production metadata");
    if (on(f.missing_timecode)) list.emplace_back("no timecode");
    // With no flags set, the line reads "none" rather than being left empty.
    if (list.empty()) return "none";
    std::string text;
    for (const auto& item : list) text += (text.empty() ? "" : ", ") + item;
    return text;
}

Section tagsSection(const FileTags& t) {
    Section s("Tags");
    s.addText("UCS", t.ucs);
    s.addText("Quality", t.quality);
    s.addText("Type", t.contentType);
    s.addText("AI description", t.aiDescription);
    if (!t.keywords.empty()) {
        std::string list;
        for (const auto& k : t.keywords) list += (list.empty() ? "" : ", ") + k;
        s.add("Keywords", terminalSafe(list));
    }
    return s;
}

// "N values every H s, LOW to HIGH LUFS" (silence, -90 in the series, counts as such).
std::string seriesSummary(const std::vector<float>& values, double hop) {
    // Singular for exactly one value, e.g. "1 value"; otherwise "N values".
    std::string text = std::to_string(values.size()) + (values.size() == 1 ? " value" : " values");
    // A hop of zero or less leaves out the "every H s" part.
    if (hop > 0) text += " every " + format(hop, 1) + " s";
    // An empty series stops after the count, because minmax_element over an empty range would
    // yield end iterators that cannot be dereferenced.
    if (values.empty()) return text;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return text + ", " + format(double(*lo)) + " to " + format(double(*hi)) + " LUFS";
}

Section loudnessSection(const LoudnessResult& r, bool series) {
    Section s("Loudness");
    // The report's own lines, after its file-name line.
    const std::string report = LoudnessReport::reportText(r, "");
    size_t start = report.find('\n');
    while (start != std::string::npos) {
        const size_t end = report.find('\n', start + 1);
        s.addLine(report.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
        start = end;
    }
    if (series) {
        s.add("Momentary series", seriesSummary(r.momentary, r.hopSeconds));
        s.add("Short-term series", seriesSummary(r.shortTerm, r.hopSeconds));
    }
    return s;
}

Section featuresSection(const AcousticFeatures& f) {
    Section s("Acoustic features (4 s around the loudest moment)");
    // Holds the low/mid/high row; snprintf truncates rather than overruns if the text were longer.
    char buf[160];
    s.add("Spectral centroid", fixed(f.centroidHz, 0) + " Hz");
    s.add("Roll-off (85%)", fixed(f.rolloffHz, 0) + " Hz");
    // Flatness above 0.35 reads as noise-like, below 0.08 as tonal, and anything between as mixed,
    // e.g. 0.2 gives "mixed tonal + noisy".
    const char* character = f.flatness > 0.35 ? "noise-like/broadband"
                            : f.flatness < 0.08 ? "strongly tonal/pitched"
                                                : "mixed tonal + noisy";
    s.add("Flatness", fixed(f.flatness, 2) + " (" + character + ")");
    s.add("Zero-crossing rate", fixed(f.zeroCrossingRate, 3));
    std::snprintf(buf, sizeof buf, "%s / %s / %s %%", fixed(f.lowPct, 0).c_str(), fixed(f.midPct, 0).c_str(),
                  fixed(f.highPct, 0).c_str());
    s.add("Energy low/mid/high", buf);
    // Stereo correlation is shown only when the features carry a value for it.
    if (f.stereoCorrelation) s.add("Stereo correlation", fixed(*f.stereoCorrelation, 2));
    s.add("Mains hum", f.humDetected ? "present" : "none");
    return s;
}

} // namespace

void writeAnalysisText(std::ostream& out, const std::string& path, const FileAnalysis& a, bool series,
                       bool metadataOnly) {
    // The path line has no indent; section headings are indented two spaces under it.
    out << terminalSafe(path) << "\n";
    if (a.analysis.file) fileSection(*a.analysis.file).write(out);
    if (a.analysis.audio) audioSection(*a.analysis.audio).write(out);
    if (a.analysis.bext) bextSection(*a.analysis.bext).write(out);
    if (a.analysis.ixmp) ixmlSection(*a.analysis.ixmp).write(out);
    // Tags are always offered; the section still prints nothing when every tag is empty.
    tagsSection(a.tags).write(out);
    // The Issues line appears only when a flags record exists.
    if (a.analysis.flags) out << "  Issues: " << issues(*a.analysis.flags) << "\n";
    // With metadataOnly the text ends here: loudness, features and verdict are left out.
    if (metadataOnly) return;
    if (a.loudness) loudnessSection(*a.loudness, series).write(out);
    if (a.features) featuresSection(*a.features).write(out);
    out << "  Verdict: " << a.verdict.rating;
    // The first reason follows the rating after a dash separator, and later reasons are joined by
    // commas; with no reasons only the rating is shown.
    for (size_t i = 0; i < a.verdict.reasons.size(); ++i)
        out << (i ? ", " : " \xE2\x80\x94 ") << terminalSafe(a.verdict.reasons[i]); // " — "
    out << "\n";
}

} // namespace quorvel::cli

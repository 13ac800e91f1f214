/*
 * Finds audio files under folders and turns analyze's JSON into CSV. audioFilesUnder walks
 * depth-first using an explicit stack of folders, plus a set of (device, inode) pairs so that no
 * folder is listed twice. csvRecord flattens an object to dot-joined leaves, picks the leaf for
 * each column in the order that csvColumns fixes, applies formulaSafe to string cells unless raw,
 * and then applies csvField.
 */
#include "cli/BatchReport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>
#include <utility>

#include "analysis/Analysis.h"
#include "wavmeta/Text.h"

namespace quorvel::cli {

namespace fs = std::filesystem;

std::vector<FoundPath> audioFilesUnder(const std::string& folder) {
    std::vector<FoundPath> found;
    std::set<std::pair<dev_t, ino_t>> seen; // folders listed already
    std::vector<fs::path> pending{fs::path(folder)};
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        struct stat st {};
        // stat follows links, so a linked folder is identified by its target's device and inode.
        if (::stat(dir.c_str(), &st) != 0) {
            found.push_back({dir.string(), std::strerror(errno)});
            continue;
        }
        // The insert fails when a folder is reached again, e.g. through a link back to a parent,
        // and that folder is skipped.
        if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        // A folder that cannot be opened becomes an item carrying the error message; the walk
        // continues.
        if (ec) {
            found.push_back({dir.string(), ec.message()});
            continue;
        }
        for (; it != end; it.increment(ec)) {
            const fs::path p = it->path();
            // Through a link: what it points to (a broken link is listed when its name is audio).
            const fs::file_status status = it->status(ec);
            // A status error is cleared so that a broken link is treated as a non-folder and
            // judged by its name's extension.
            ec.clear();
            if (fs::is_directory(status)) {
                pending.push_back(p);
                continue;
            }
            std::string ext = p.extension().string();
            // The extension is lowercased without its dot, e.g. "Take1.WAV" is checked as "wav".
            if (!ext.empty() && isAudioExtension(text::asciiLower(ext.substr(1)))) found.push_back({p.string(), {}});
        }
        if (ec) found.push_back({dir.string(), ec.message()});
    }
    // fs::path ordering compares component by component. The stable sort keeps entries with equal
    // paths in the order they were found.
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundPath& a, const FoundPath& b) { return fs::path(a.path) < fs::path(b.path); });
    return found;
}

const std::vector<std::string>& csvColumns(bool metadataOnly) {
    static const std::vector<std::string> metadata = {
        "path",
        "analysis.file.name", "analysis.file.size_mb", "analysis.file.path",
        "analysis.audio.duration_sec", "analysis.audio.sample_rate", "analysis.audio.channels",
        "analysis.audio.bit_depth", "analysis.audio.format",
        "analysis.bext.description", "analysis.bext.originator", "analysis.bext.timecode",
        "analysis.bext.loudness_value_lufs",
        "analysis.ixmp.scene", "analysis.ixmp.take", "analysis.ixmp.note", "analysis.ixmp.tracks",
        "analysis.flags.too_short", "analysis.flags.very_short", "analysis.flags.possibly_corrupt",
        "analysis.flags.proprietary_metadata", "analysis.flags.proprietary_source", "analysis.flags.no_metadata",
        "analysis.flags.missing_timecode", "analysis.flags.active_count",
        "tags.ucs", "tags.quality", "tags.content_type", "tags.ai_description", "tags.keywords",
    };
    static const std::vector<std::string> measured = {
        "loudness.integrated", "loudness.lra", "loudness.short_term_max", "loudness.momentary_max",
        "loudness.true_peak_db", "loudness.sample_peak_db", "loudness.rms_db", "loudness.dc_offset",
        "loudness.clipped_samples", "loudness.loudest_time", "loudness.silence_head", "loudness.silence_tail",
        "loudness.duration", "loudness.hop_seconds",
        "features.centroid_hz", "features.rolloff_hz", "features.flatness", "features.zero_crossing_rate",
        "features.low_pct", "features.mid_pct", "features.high_pct", "features.stereo_correlation",
        "features.hum_detected", "features.summary",
        "verdict.rating", "verdict.reasons",
    };
    // Built once on first use; "error" is always the last column.
    static const std::vector<std::string> onlyMetadata = [] {
        auto c = metadata;
        c.push_back("error");
        return c;
    }();
    static const std::vector<std::string> all = [] {
        auto c = metadata;
        c.insert(c.end(), measured.begin(), measured.end());
        c.push_back("error");
        return c;
    }();
    return metadataOnly ? onlyMetadata : all;
}

namespace {

void flattenInto(const Json& value, const std::string& prefix, std::vector<std::pair<std::string, Json>>& out) {
    for (const auto& [key, v] : value.items()) {
        const std::string name = prefix.empty() ? key : prefix + "." + key;
        if (v.is_object()) flattenInto(v, name, out);
        else out.emplace_back(name, v);
    }
}

// What the JSON form of the value says, as one cell.
std::string cellText(const Json& v) {
    // A null becomes an empty cell.
    if (v.is_null()) return {};
    // Texts as the JSON output carries them (invalid UTF-8 replaced the same way).
    if (v.is_string())
        return Json::parse(v.dump(-1, ' ', false, Json::error_handler_t::replace)).get<std::string>();
    // Numbers and booleans come out as their JSON text, and lists as their JSON list text.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

std::vector<std::pair<std::string, Json>> flattened(const Json& object) {
    std::vector<std::pair<std::string, Json>> out;
    flattenInto(object, "", out);
    return out;
}

std::string csvField(const std::string& text) {
    // Text with none of these characters is returned unchanged; otherwise, e.g. a"b,c becomes
    // "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string formulaSafe(const std::string& text) {
    // E.g. "=SUM(A1)" becomes "'=SUM(A1)", and "-3 dB" is prefixed too.
    if (text.empty() || std::string_view("=+-@\t\r").find(text.front()) == std::string_view::npos) return text;
    return "'" + text;
}

std::string csvRecord(const Json& object, const std::vector<std::string>& columns, bool raw) {
    const auto leaves = flattened(object);
    std::string line;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) line += ',';
        // A linear search per column: the first leaf with that key fills the cell, and a key that
        // is absent leaves the cell empty.
        for (const auto& [key, v] : leaves)
            if (key == columns[i]) {
                // Only string cells go through formulaSafe, so numbers are never altered.
                line += csvField(raw || !v.is_string() ? cellText(v) : formulaSafe(cellText(v)));
                break;
            }
    }
    return line + "\r\n";
}

} // namespace quorvel::cli

#pragma once
// What both catalogs share of the way a row is stored: its columns and their order, the lists kept
// as JSON text, the row read back from any result, and the path range of a folder.

#include <string>
#include <utility>
#include <vector>

#include "catalog/CatalogRow.h"

namespace quorvel::catalog {

// The columns of a row (after the id), in the order storedRow reads them.
inline constexpr const char* rowColumns =
    "path, name, size, mtime_ns, device, inode, level, format, duration, channels, sample_rate, bit_depth, "
    "description, originator, timecode, scene, take, note, track_names, tags, ucs_category, ucs_subcategory, "
    "ucs_catid, rating, content_type, keywords, ai_note, lufs, lra, true_peak, features, verdict, "
    "verdict_reasons, audio_hash";
inline constexpr int rowColumnCount = 34;

// A list column's value: a JSON array of strings; anything else reads as an empty list.
std::vector<std::string> listFrom(const std::string& text);

// The bounds of the paths inside folder, compared as bytes: [folder + "/", folder + "0"), "0" being
// the byte after "/".
std::pair<std::string, std::string> folderBounds(std::string folder);

// The row whose rowColumns start at column first of a result. Cells gives a column as bytes(c) (the
// path and name, which need not be UTF-8), text(c), integer(c) and real(c) (absent when NULL).
template <class Cells>
CatalogRow storedRow(Cells& s, int first = 0) {
    CatalogRow r;
    int c = first;
    const auto list = [&] { return listFrom(s.text(c++).value_or("")); };
    r.path = s.bytes(c++);
    r.name = s.bytes(c++);
    r.identity.size = s.integer(c++).value_or(0);
    r.identity.mtimeNs = s.integer(c++).value_or(0);
    r.identity.device = uint64_t(s.integer(c++).value_or(0));
    r.identity.inode = uint64_t(s.integer(c++).value_or(0));
    r.level = s.integer(c++).value_or(1) >= 2 ? IndexLevel::full : IndexLevel::metadata;
    r.format = s.text(c++);
    r.durationSec = s.real(c++);
    r.channels = s.integer(c++);
    r.sampleRate = s.integer(c++);
    r.bitDepth = s.integer(c++);
    r.description = s.text(c++);
    r.originator = s.text(c++);
    r.timecode = s.text(c++);
    r.scene = s.text(c++);
    r.take = s.text(c++);
    r.note = s.text(c++);
    r.trackNames = list();
    r.tags = list();
    r.ucsCategory = s.text(c++);
    r.ucsSubcategory = s.text(c++);
    r.ucsCatId = s.text(c++);
    r.rating = s.text(c++);
    r.contentType = s.text(c++);
    r.keywords = list();
    r.aiNote = s.text(c++);
    r.integratedLufs = s.real(c++);
    r.lra = s.real(c++);
    r.truePeakDb = s.real(c++);
    r.featuresSummary = s.text(c++);
    r.verdict = s.text(c++);
    r.verdictReasons = list();
    r.audioHash = s.text(c++);
    return r;
}

} // namespace quorvel::catalog

#pragma once
// One file as the catalog holds it: where it is and which file it is (identity), the facts of its
// format, its bext and iXML texts, its tags, its loudness, descriptors and verdict, and the hash of its
// decoded audio. Every analysed field is optional, as in the analysis records: absent means "not
// determined" (a metadata-only pass leaves the loudness, features and hash absent).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::catalog {

// How far a row's file was read.
enum class IndexLevel { metadata = 1, full = 2 };

// The facts that decide whether a file must be read again, and which file a path is.
struct FileIdentity {
    int64_t size = 0;     // bytes
    int64_t mtimeNs = 0;  // modification time, ns since the epoch
    uint64_t device = 0;  // st_dev
    uint64_t inode = 0;   // st_ino
    bool operator==(const FileIdentity&) const = default;
};

struct CatalogRow {
    std::string path; // file-system bytes, not necessarily UTF-8
    std::string name; // last path component, as stored
    FileIdentity identity;
    IndexLevel level = IndexLevel::metadata;

    std::optional<std::string> format;  // extension in upper case ("WAV")
    std::optional<double> durationSec;
    std::optional<int64_t> channels;
    std::optional<int64_t> sampleRate;  // Hz
    std::optional<int64_t> bitDepth;    // absent for compressed formats

    std::optional<std::string> description; // bext
    std::optional<std::string> originator;  // bext
    std::optional<std::string> timecode;    // bext time reference as timecode
    std::optional<std::string> scene;       // iXML
    std::optional<std::string> take;        // iXML
    std::optional<std::string> note;        // iXML NOTE
    std::vector<std::string> trackNames;    // iXML TRACK_LIST names

    // The format's own tags (ID3, Vorbis comments, MP4 atoms, RIFF INFO) as "KEY=value" lines; filled
    // once the metadata layer reads them.
    std::vector<std::string> tags;

    std::optional<std::string> ucsCategory;    // "DOORS"
    std::optional<std::string> ucsSubcategory; // "WOOD"
    std::optional<std::string> ucsCatId;       // "DOORWood" when the pair is in the UCS list
    std::optional<std::string> rating;         // the file's quality tag, else the verdict's rating
    std::optional<std::string> contentType;    // lower case
    std::vector<std::string> keywords;
    std::optional<std::string> aiNote;

    std::optional<double> integratedLufs;
    std::optional<double> lra;               // LU
    std::optional<double> truePeakDb;        // dBTP
    std::optional<std::string> featuresSummary;
    std::optional<std::string> verdict;      // "good", "needs_polishing", "unusable"
    std::vector<std::string> verdictReasons;
    std::optional<std::string> audioHash;    // AudioHash.h, hex
};

// The folded texts a row is searched by, one per weighted column.
struct SearchColumns {
    std::string name;        // file name
    std::string category;    // UCS category, subcategory and CatID
    std::string description; // bext description and the AI note
    std::string keywords;
    std::string other;       // originator, scene, take, note, track names, tags, content type
};

} // namespace quorvel::catalog

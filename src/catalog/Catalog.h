#pragma once
// The library catalog: one row per sound file (CatalogRow.h) with a full-text index over its words.
// Two implementations share this interface, the schema and the behaviour: SQLite (one file, the
// default) and PostgreSQL (a team's shared server). Every value a statement uses, a path, a tag or a
// typed query, travels as a bound parameter; statement texts are fixed fragments of the code's own.
//
// A Catalog object is one database connection: use it from one thread at a time. Many processes may
// read one catalog while one writes; a writer that finds another writing waits (a busy timeout), then
// fails with a message that says so.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/CatalogRow.h"

namespace quorvel::catalog {

// What an indexer needs to know of a row to decide whether its file must be read again.
struct StoredFile {
    std::string path;
    FileIdentity identity;
    IndexLevel level = IndexLevel::metadata;
};

// A file found at another path with the identity (device, inode) of a stored row: the row moves and
// keeps what was read from the file.
struct Move {
    std::string from, to;
    FileIdentity identity; // as found at `to`
};

// One transaction: either all of it is stored or none.
struct Batch {
    std::vector<CatalogRow> upserts; // by path
    std::vector<Move> moves;
    std::vector<std::string> removals; // paths
    bool empty() const { return upserts.empty() && moves.empty() && removals.empty(); }
};

struct Range {
    std::optional<double> low, high; // inclusive; absent: open
};

enum class SortOrder { relevance, name, duration, loudness };

struct SearchRequest {
    std::string text; // as typed (SearchQuery.h)
    std::optional<std::string> category;    // UCS category, case ignored
    std::optional<std::string> subcategory; // case ignored
    std::optional<std::string> rating;      // case ignored
    std::optional<std::string> format;      // extension, case ignored
    Range duration;                         // s
    Range lufs;                             // integrated loudness
    std::optional<int64_t> channels;
    std::optional<int64_t> sampleRate;
    std::optional<std::string> under;       // folder: rows whose path lies inside it
    SortOrder sort = SortOrder::relevance;  // relevance without words: by name
    int64_t limit = 50;
};

struct DupeGroup {
    std::string audioHash;
    std::vector<CatalogRow> files; // by path
    int64_t totalBytes = 0;
};

class Catalog {
public:
    virtual ~Catalog() = default;

    // Rows whose path lies in folder (every row when folder is empty). Nothing on error.
    virtual std::optional<std::vector<StoredFile>> filesUnder(const std::string& folder, std::string* error) = 0;
    // The row stored at a path, if any.
    virtual std::optional<CatalogRow> row(const std::string& path, std::string* error) = 0;
    // Stores a batch in one transaction. False (error says why) leaves the catalog as it was.
    virtual bool apply(const Batch& batch, std::string* error) = 0;
    // Matching rows in the requested order, at most request.limit. Nothing on error; no typed text is
    // an error.
    virtual std::optional<std::vector<CatalogRow>> search(const SearchRequest& request, std::string* error) = 0;
    // Groups of two or more rows with the same audio hash, the group with the most bytes first.
    virtual std::optional<std::vector<DupeGroup>> duplicates(std::string* error) = 0;
};

} // namespace quorvel::catalog

#pragma once
// Brings the catalog's rows under some folders in line with the files there.
//
// Threads: the calling thread walks the folders, decides, and is the catalog's only writer; with
// jobs > 1 that many workers run `analyse` on the files to read, each file on one worker, and hand
// the rows back to the calling thread, which stores them in batches. The catalog is never touched by
// a worker.
//
// A file whose size, mtime, device and inode match its row is not opened. A file at a new path with the
// identity of a row whose path is gone is that row moved: the row follows it, nothing is read. Rows whose
// files are gone are removed, except under a folder that could not be listed (that folder's files are
// not known to be gone). Each batch is one transaction, so a run that is stopped keeps every batch it
// stored and the next run carries on from there.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/Catalog.h"
#include "catalog/RowMapper.h"

namespace quorvel::catalog {

// One of `count` parts of a library that machines index at once into one shared catalog. A file
// belongs to one part by a hash of its path, the same on every machine that sees the library at the
// same path; each machine reads, moves and removes only the files and rows of its own part.
struct Shard {
    unsigned index = 0; // from 0
    unsigned count = 1;
};

// Whether the file at path belongs to the shard.
bool inShard(const std::string& path, const Shard& shard);

struct IndexOptions {
    std::vector<std::string> folders; // absolute
    bool metadataOnly = false;        // rows at metadata level; a full row is not read again
    unsigned jobs = 1;
    std::size_t batchSize = 200;      // rows per transaction
    Shard shard;
};

struct IndexCounts {
    std::size_t found = 0;     // audio files under the folders
    std::size_t unchanged = 0; // not opened
    std::size_t analysed = 0;
    std::size_t moved = 0;
    std::size_t removed = 0;
    std::size_t failed = 0;    // could not be read; their rows are left as they were
};

// The analysis of one file, or why it cannot be read (why is set). Called on worker threads.
using Analyse = std::function<std::optional<AnalysedFile>(const std::string& path, bool metadataOnly, std::string* why)>;
// Files done of the files to read; called on the calling thread.
using IndexProgress = std::function<void(std::size_t done, std::size_t total)>;
// A file or folder that could not be read, and why; called on the calling thread.
using IndexProblem = std::function<void(const std::string& path, const std::string& why)>;

// The counts, or nothing when the catalog failed (error says why; the batches stored before stay).
std::optional<IndexCounts> indexFolders(Catalog& catalog, const IndexOptions& options, const Analyse& analyse,
                                        const IndexProgress& progress, const IndexProblem& problem, std::string* error);

} // namespace quorvel::catalog

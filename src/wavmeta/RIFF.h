#pragma once
// RIFF/WAVE chunk access: list the chunks of a file by walking their headers, read one chunk, and
// rewrite a file with some chunks replaced or added. Nothing is cached; every call opens, walks and
// closes the file.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/RewriteGuard.h"
#include "wavmeta/ByteOrder.h"

namespace quorvel::RIFF {

struct ChunkInfo {
    std::string id;       // four printable ASCII id bytes, "????" when they are not
    uint64_t dataOffset;  // first data byte (header offset + 8)
    uint64_t size;        // declared size, without the pad byte (in RF64 through ds64, see below)
};

// More chunks than any real WAV carries: a walk stops listing here, so that a hostile file of
// millions of empty chunks cannot exhaust memory or time.
inline constexpr size_t maxChunks = 100000;

// The chunks of a RIFF/WAVE file in file order; absent when the file is not a readable RIFF/WAVE
// file, empty when its size cannot be learned or is below 20 bytes.
std::optional<std::vector<ChunkInfo>> scan(const std::string& path);

// The two forms of a WAVE file. RIFF states every size in 32 bits. RF64 (also spelled BW64) begins
// with a ds64 chunk holding the 64-bit sizes of the file and of its data chunk, the sample count, and
// a table of the other chunks too large for 32 bits; a 32-bit size of 0xFFFFFFFF stands for the
// 64-bit one given there.
enum class Form { riff, rf64 };

struct Wave {
    Form form = Form::riff;
    std::vector<ChunkInfo> chunks;  // file order, ds64 included; sizes resolved through ds64
    uint64_t sampleCount = 0;       // the ds64 sample count; 0 without one
};

// The chunks of a RIFF/WAVE or RF64/WAVE (BW64/WAVE) file, as scan lists them; absent when the file is
// neither.
std::optional<Wave> scanWave(const std::string& path);

// Why the listed chunks of a file of fileSize bytes cannot all be copied as they stand, naming the
// chunk at fault, or empty. A chunk reaching past the end of the file is cut short; when its id is
// not readable it is no chunk at all but what follows a chunk whose size is wrong, and that chunk is
// named.
std::string damage(const std::vector<ChunkInfo>& chunks, uint64_t fileSize);

// The data of the first chunk whose id equals `chunk` ignoring case; absent when the file is not
// RIFF/WAVE, no chunk matches, the declared size exceeds maxBytes, or reading fails.
std::optional<Bytes> read(const std::string& path, const std::string& chunk, uint64_t maxBytes);

// Size of the pieces in which a rewrite copies chunk data, so memory use does not grow with the file.
inline constexpr size_t copyPieceSize = 4 * 1024 * 1024;
// The longest file whose length the 32-bit RIFF size field (length − 8) can describe.
inline constexpr uint64_t maxRiffFileSize = uint64_t(UINT32_MAX) + 8;

// Replaces or inserts whole chunks: `replacements` maps a four-character chunk id (matched ignoring
// case, written as spelled here; at most one entry per id) to its new data. A chunk of a replaced id
// lying before the data chunk is replaced in its place; ids not found before the data chunk are
// inserted just ahead of it (at the end when there is none). Every other chunk is copied byte for
// byte into a temporary file in the same folder, which then takes the file's place in one step (a
// symbolic link keeps pointing at the rewritten file). The file is locked for the whole rewrite
// (RewriteLock): a rewrite of a file that another one is rewriting fails with lockedText, and a
// read-only file or one that is not a regular file is refused. True when the file was replaced; on
// false the file is untouched and no temporary file is left. `failure`, when given, receives the
// reason of a false result.
bool rewrite(const std::string& path, const std::map<std::string, Bytes>& replacements,
             std::string* failure = nullptr);

// The same for a caller that already holds `lock` on the file (replaceTarget(path)), because it read
// the file before deciding what to write.
bool rewrite(const std::string& path, const RewriteLock& lock, const std::map<std::string, Bytes>& replacements,
             std::string* failure = nullptr);

// The same, also leaving out every chunk whose id (ignoring case, given in lower case) is in
// `removals`; the data chunk cannot be removed. `replaced`, when given, is called with a descriptor
// of the rewritten file once it has taken the file's place, while it is still locked, so that the
// caller can see exactly what it wrote before any other rewrite can touch it.
bool rewrite(const std::string& path, const RewriteLock& lock, const std::map<std::string, Bytes>& replacements,
             const std::set<std::string>& removals, std::string* failure = nullptr,
             const std::function<void(int fd)>& replaced = {});

// A chunk of another file to be written into a file: copied as stored (streamed, whatever its size),
// with its first head.size() bytes replaced by `head`; or, when `data` is set, that data instead.
struct CarriedChunk {
    std::string id;            // the four id bytes as stored in the other file
    int fromFd = -1;           // the other file, open for reading
    uint64_t offset = 0;       // its data bytes [offset, offset + size)
    uint64_t size = 0;
    Bytes head;
    std::optional<Bytes> data;
    bool afterData = false;    // placed after the data chunk (where it lay in the other file)
};

// Writes `carried` into the WAVE file at path: those with afterData false go just ahead of its data
// chunk, the others just after it, each group in the given order; a chunk of the file whose id
// (ignoring case) is among the carried ones is dropped. The result is a RIFF file when it is at most
// riffLimit bytes long, else an RF64 file with its ds64 chunk first (whichever form the file had).
// Same swap, lock and failures as rewrite.
bool rewriteWithCarried(const std::string& path, const std::vector<CarriedChunk>& carried,
                        std::string* failure = nullptr, uint64_t riffLimit = maxRiffFileSize);

} // namespace quorvel::RIFF

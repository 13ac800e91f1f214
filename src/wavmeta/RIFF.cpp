#include "wavmeta/RIFF.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <system_error>

#include "platform/SafeReplace.h"
#include "wavmeta/FileHandle.h"
#include "wavmeta/Text.h"

namespace quorvel::RIFF {

namespace {

constexpr const char* unreadableId = "????";

// The id as text when its four bytes are printable ASCII, as every id of the format is; control bytes
// (the zeros of silence, say) would otherwise reach messages as invisible characters.
std::string chunkId(const uint8_t* b) {
    for (int i = 0; i < 4; ++i)
        if (b[i] < 0x20 || b[i] > 0x7E) return unreadableId;
    return std::string(reinterpret_cast<const char*>(b), 4);
}

constexpr uint32_t sizeInDs64 = 0xFFFFFFFF; // an RF64 size field that defers to ds64
constexpr size_t ds64FixedSize = 28;        // riff size, data size, sample count (64-bit), table length
constexpr size_t ds64EntrySize = 12;        // chunk id, its 64-bit size
constexpr size_t maxDs64Entries = 1024;     // more than any real file lists

// The text of chunk c of chunks reaching past the end of the file. A chunk whose id is not readable
// is where the walk went astray: the chunk before it states a wrong size, and that one is named.
std::string cutShortText(const std::vector<ChunkInfo>& chunks, const ChunkInfo& c) {
    std::string id = c.id;
    for (const ChunkInfo* p = &c; id == unreadableId && p != chunks.data();) {
        --p;
        if (p->id != unreadableId) id = p->id;
    }
    return "its \"" + id + "\" chunk is cut short: the file ends early";
}

std::string errnoText(int e = errno) { return std::error_code(e, std::generic_category()).message(); }

// Sequential writer of the temporary file that remembers the first error.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}

    bool write(const uint8_t* p, size_t n) {
        while (n > 0 && error_.empty()) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                error_ = "cannot write the temporary file: " + errnoText();
                return false;
            }
            p += w;
            n -= size_t(w);
            length_ += uint64_t(w);
        }
        return error_.empty();
    }
    bool header(const uint8_t id[4], uint32_t size) {
        uint8_t h[8];
        std::memcpy(h, id, 4);
        writeU32le(h, 4, size);
        return write(h, 8);
    }
    bool pad(uint64_t size) {
        static constexpr uint8_t zero = 0;
        return (size & 1) == 0 || write(&zero, 1);
    }
    void fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
    }
    // Lets the kernel copy up to n bytes from `in` at `offset` to the end of the output (no trip through
    // user memory; file systems that can share blocks may do so). Returns the count copied, or 0 when
    // it did not copy — at the end of the input, on any error, or where the kernel cannot — after
    // which every later copy of this output goes through read and write, which also reports the
    // error precisely.
    size_t copyRange(int in, uint64_t offset, size_t n) {
        if (!copyRange_ || !error_.empty()) return 0;
        loff_t from = loff_t(offset);
        ssize_t c;
        while ((c = ::copy_file_range(in, &from, fd_, nullptr, n, 0)) < 0 && errno == EINTR) {}
        if (c <= 0) {
            copyRange_ = false;
            return 0;
        }
        length_ += uint64_t(c);
        return size_t(c);
    }
    const std::string& error() const { return error_; }
    uint64_t length() const { return length_; }

private:
    int fd_;
    uint64_t length_ = 0;
    bool copyRange_ = true;
    std::string error_;
};

// One chunk of the rewritten file: a chunk of the original copied as it is, new data, or a chunk
// carried from another file.
struct Piece {
    const ChunkInfo* original = nullptr;
    std::string id;
    const Bytes* data = nullptr;
    const CarriedChunk* carried = nullptr;
    uint64_t size() const {
        if (original) return original->size;
        if (carried) return carried->data ? carried->data->size() : carried->size;
        return data->size();
    }
};

// Copies n bytes of `in` from offset to the output, in pieces of copyPieceSize.
void copyBytes(int inFd, uint64_t offset, uint64_t n, Output& out, uint8_t* buffer, const std::string& id) {
    const FileHandle in(::dup(inFd));
    if (!in.valid()) return out.fail("cannot read the file: " + errnoText());
    for (uint64_t done = 0; done < n;) {
        const size_t want = size_t(std::min<uint64_t>(copyPieceSize, n - done));
        if (const size_t copied = out.copyRange(in.fd(), offset + done, want)) {
            done += copied;
            continue;
        }
        const long long got = in.preadFully(buffer, want, offset + done);
        if (got < 0) return out.fail("cannot read the file: " + errnoText());
        if (got == 0) return out.fail("its \"" + id + "\" chunk is cut short: the file ends early");
        if (!out.write(buffer, size_t(got))) return;
        done += uint64_t(got);
    }
}

// Copies one chunk of the original: its header as found (same id bytes; its size, or sizeField
// where ds64 holds it), its data in pieces of copyPieceSize, and a zero pad byte after odd sizes.
void copyChunk(const FileHandle& in, Output& out, const ChunkInfo& c, uint32_t sizeField, uint8_t* buffer) {
    uint8_t h[8];
    if (in.preadFully(h, 8, c.dataOffset - 8) != 8) return out.fail("cannot read the file: " + errnoText());
    if (!out.header(h, sizeField)) return;
    copyBytes(in.fd(), c.dataOffset, c.size, out, buffer, c.id);
    if (out.error().empty()) out.pad(c.size);
}

void writeChunk(Output& out, const std::string& id, const Bytes& data) {
    if (out.header(reinterpret_cast<const uint8_t*>(id.data()), uint32_t(data.size())) &&
        out.write(data.data(), data.size()))
        out.pad(data.size());
}

void writeCarried(Output& out, const CarriedChunk& c, uint8_t* buffer) {
    if (c.data) return writeChunk(out, c.id, *c.data);
    if (!out.header(reinterpret_cast<const uint8_t*>(c.id.data()), uint32_t(c.size))) return;
    const size_t head = size_t(std::min<uint64_t>(c.head.size(), c.size));
    if (head && !out.write(c.head.data(), head)) return;
    copyBytes(c.fromFd, c.offset + head, c.size - head, out, buffer, c.id);
    if (out.error().empty()) out.pad(c.size);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool isData(const ChunkInfo& c) { return text::asciiLower(c.id) == "data"; }

// How the rewritten file states its sizes.
struct Layout {
    Form form = Form::riff;
    uint64_t sampleCount = 0; // for the ds64 chunk of an RF64 file
};

// The first data chunk of the plan, whose size an RF64 file keeps in ds64.
const Piece* dataPiece(const std::vector<Piece>& plan) {
    for (const Piece& p : plan)
        if (p.original && isData(*p.original)) return &p;
    return nullptr;
}

// Writes the planned chunks into a new file beside target and swaps it into target's place. The new
// file is made without a name (O_TMPFILE) where the file system allows, so a process killed while
// copying leaves nothing behind; elsewhere it gets a fresh hidden name of ours. Either way it is
// locked while it exists and never reopened by name. An RF64 file gets its ds64 chunk first and the
// size field of its data chunk deferring to it.
bool writeAndSwap(const std::string& target, const FileHandle& in, const std::vector<Piece>& plan, const Layout& layout,
                  const std::function<bool(std::string)>& fail, const std::function<void(int fd)>& replaced = {}) {
    const std::string folder = folderOf(target);
    std::string name; // empty while the new file has no name
    FileHandle outFile(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!outFile.valid()) {
        name = temporaryName(rewriteTempPrefix);
        const std::string path = folder + "/" + name;
        outFile = FileHandle(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!outFile.valid()) return fail("cannot create a temporary file in " + folder + ": " + errnoText());
    }
    (void)::flock(outFile.fd(), LOCK_EX); // tells a sweep of stale temporaries that it is in use
    struct stat created {};
    if (::fstat(outFile.fd(), &created) != 0) created.st_ino = 0;
    auto discard = [&](std::string why) {
        if (!name.empty()) {
            struct stat now {};
            const std::string path = folder + "/" + name;
            if (::lstat(path.c_str(), &now) == 0 && now.st_dev == created.st_dev && now.st_ino == created.st_ino)
                ::unlink(path.c_str());
        }
        outFile.close();
        return fail(std::move(why));
    };

    const bool rf64 = layout.form == Form::rf64;
    Output out(outFile.fd());
    uint8_t header[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}; // RIFF size filled in at the end
    if (rf64) {
        std::memcpy(header, "RF64", 4);
        writeU32le(header, 4, sizeInDs64);
    }
    out.write(header, sizeof header);
    if (rf64) {
        Bytes ds64(ds64FixedSize, 0); // the file's size filled in at the end; no table
        if (const Piece* data = dataPiece(plan)) writeU64le(ds64, 8, data->size());
        writeU64le(ds64, 16, layout.sampleCount);
        writeChunk(out, "ds64", ds64);
    }
    const Piece* deferred = rf64 ? dataPiece(plan) : nullptr;
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(copyPieceSize);
    for (const Piece& p : plan) {
        if (!out.error().empty()) break;
        if (p.original)
            copyChunk(in, out, *p.original, &p == deferred ? sizeInDs64 : uint32_t(p.original->size), buffer.get());
        else if (p.carried) writeCarried(out, *p.carried, buffer.get());
        else writeChunk(out, p.id, *p.data);
    }
    buffer.reset();
    if (!out.error().empty()) return discard(out.error());

    struct stat st {};
    if (::fstat(outFile.fd(), &st) != 0) return discard("cannot read the temporary file: " + errnoText());
    const uint64_t length = uint64_t(st.st_size);
    if (length != out.length() || (!rf64 && length > maxRiffFileSize))
        return discard("the temporary file does not have the expected length");
    uint8_t fileSize[8];
    writeU64le(fileSize, 0, length - 8);
    // RIFF: the 32-bit size in the header; RF64: the 64-bit one in ds64, whose data begins at 20.
    const bool written = rf64 ? ::pwrite(outFile.fd(), fileSize, 8, 20) == 8 : ::pwrite(outFile.fd(), fileSize, 4, 4) == 4;
    if (!written) return discard("cannot write the temporary file: " + errnoText());

    if (std::string why = safeReplaceFd(target, outFile.fd(), name); !why.empty())
        return discard("cannot replace the file: " + why);
    name.clear(); // it is the file now
    if (replaced) replaced(outFile.fd()); // still locked: no rewrite of ours can come between
    if (outFile.close() != 0) return fail("cannot write the file: " + errnoText());
    return true;
}

// The reason the planned file cannot be written, or empty, checked before anything is written so
// that such a rewrite does not fail after writing much: a chunk that runs past the end of the file,
// a walk that stopped at the chunk limit. riffSize receives the planned file's length in RIFF form.
std::string planProblem(const std::vector<ChunkInfo>& chunks, const std::vector<Piece>& plan, uint64_t inputSize,
                        uint64_t& riffSize) {
    riffSize = 12;
    for (const Piece& p : plan) {
        if (p.original && p.original->dataOffset + p.original->size > inputSize) return cutShortText(chunks, *p.original);
        riffSize += 8 + p.size() + (p.size() & 1);
    }
    if (chunks.size() >= maxChunks) {
        const ChunkInfo& last = chunks.back();
        if (last.dataOffset + last.size + (last.size & 1) + 8 <= inputSize)
            return "it holds more chunks than can be rewritten";
    }
    return {};
}

constexpr const char* pastRiffLimitText = "the rewritten file would pass the 4 GiB limit of a RIFF file";

// Opens the locked target for the copy and lists its chunks (RF64 files only when acceptRf64).
struct Source {
    FileHandle in;
    Wave wave;
    uint64_t size = 0;
};

std::optional<Wave> walkFile(const std::string& path, bool acceptRf64);

std::optional<Source> openSource(const std::string& target, bool acceptRf64,
                                 const std::function<bool(std::string)>& fail) {
    Source src;
    auto wave = walkFile(target, acceptRf64);
    if (!wave) {
        fail(acceptRf64 ? "not a WAVE file" : "not a RIFF/WAVE file");
        return std::nullopt;
    }
    src.wave = std::move(*wave);
    src.in = FileHandle::openRead(target);
    if (!src.in.valid()) {
        fail("cannot open the file: " + errnoText());
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(src.in.fd(), &st) != 0) {
        fail("cannot read the file: " + errnoText());
        return std::nullopt;
    }
    src.size = uint64_t(st.st_size);
    return src;
}

// The frames of the source's audio, for the ds64 chunk of an RF64 copy: its own ds64 count, else the
// data size over the frame size of its fmt chunk; 0 when neither is known.
uint64_t sampleCount(const Source& src) {
    if (src.wave.form == Form::rf64 && src.wave.sampleCount) return src.wave.sampleCount;
    const ChunkInfo* fmt = nullptr;
    const ChunkInfo* data = nullptr;
    for (const ChunkInfo& c : src.wave.chunks) {
        const std::string lower = text::asciiLower(c.id);
        if (lower == "fmt " && !fmt) fmt = &c;
        if (lower == "data" && !data) data = &c;
    }
    uint8_t blockAlign[2];
    if (!fmt || !data || fmt->size < 14 || src.in.preadFully(blockAlign, 2, fmt->dataOffset + 12) != 2) return 0;
    const uint16_t frameBytes = readU16le(blockAlign, 0);
    return frameBytes ? data->size / frameBytes : 0;
}

// Walks the chunk headers. In an RF64 file a size field of 0xFFFFFFFF stands for the 64-bit size its
// ds64 chunk (the first chunk) gives: the data chunk's, or another chunk's from the ds64 table. A size
// reaching past the end of the file ends the walk after listing that chunk.
std::optional<Wave> walkFile(const std::string& path, bool acceptRf64) {
    FileHandle f = FileHandle::openRead(path);
    if (!f.valid()) return std::nullopt;
    uint8_t head[12];
    if (f.preadFully(head, 12, 0) != 12) return std::nullopt;
    if (std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
    Wave wave;
    if (std::memcmp(head, "RIFF", 4) == 0) wave.form = Form::riff;
    else if (acceptRf64 && (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0)) wave.form = Form::rf64;
    else return std::nullopt;

    struct stat st {};
    if (::fstat(f.fd(), &st) != 0 || st.st_size < 20) return wave;
    const uint64_t fileSize = uint64_t(st.st_size);

    std::optional<uint64_t> dataSize;            // from ds64
    std::vector<std::pair<std::string, uint64_t>> table; // from ds64: raw id, size
    uint64_t offset = 12;
    while (offset + 8 <= fileSize && wave.chunks.size() < maxChunks) {
        uint8_t h[8];
        if (f.preadFully(h, 8, offset) != 8) break;
        uint64_t size = readU32le(h, 4);
        const std::string raw(reinterpret_cast<const char*>(h), 4);
        if (wave.form == Form::rf64 && wave.chunks.empty() && raw == "ds64" && size >= ds64FixedSize) {
            Bytes d(size_t(std::min<uint64_t>(size, ds64FixedSize + maxDs64Entries * ds64EntrySize)));
            const long long got = f.preadFully(d.data(), d.size(), offset + 8);
            if (got >= (long long)ds64FixedSize) {
                dataSize = readU64le(d, 8);
                wave.sampleCount = readU64le(d, 16);
                const uint64_t entries = std::min<uint64_t>(readU32le(d, 24), (uint64_t(got) - ds64FixedSize) / ds64EntrySize);
                for (uint64_t i = 0; i < entries; ++i) {
                    const size_t at = ds64FixedSize + size_t(i) * ds64EntrySize;
                    table.emplace_back(std::string(reinterpret_cast<const char*>(d.data() + at), 4), readU64le(d, at + 4));
                }
            }
        } else if (wave.form == Form::rf64 && size == sizeInDs64) {
            if (raw == "data" && dataSize) {
                size = *dataSize;
            } else {
                for (const auto& [id, entrySize] : table)
                    if (id == raw) {
                        size = entrySize;
                        break;
                    }
            }
        }
        wave.chunks.push_back({chunkId(h), offset + 8, size});
        if (size >= fileSize - (offset + 8)) break; // the next header would lie past the end
        offset += 8 + size + (size & 1);
    }
    return wave;
}

} // namespace

std::optional<std::vector<ChunkInfo>> scan(const std::string& path) {
    auto wave = walkFile(path, false);
    if (!wave) return std::nullopt;
    return std::move(wave->chunks);
}

std::optional<Wave> scanWave(const std::string& path) { return walkFile(path, true); }

std::string damage(const std::vector<ChunkInfo>& chunks, uint64_t fileSize) {
    for (const ChunkInfo& c : chunks)
        if (c.dataOffset + c.size > fileSize) return cutShortText(chunks, c);
    return {};
}

std::optional<Bytes> read(const std::string& path, const std::string& chunk, uint64_t maxBytes) {
    auto chunks = scan(path);
    if (!chunks) return std::nullopt;
    const std::string wanted = text::asciiLower(chunk);
    for (const auto& c : *chunks) {
        if (text::asciiLower(c.id) != wanted) continue;
        if (c.size > maxBytes) return std::nullopt;
        FileHandle f = FileHandle::openRead(path);
        if (!f.valid()) return std::nullopt;
        Bytes data(c.size);
        long long n = f.preadFully(data.data(), data.size(), c.dataOffset);
        if (n < 0) return std::nullopt;
        data.resize(size_t(n));
        return data;
    }
    return std::nullopt;
}

bool rewrite(const std::string& path, const std::map<std::string, Bytes>& replacements, std::string* failure) {
    std::string why;
    const auto lock = RewriteLock::acquire(replaceTarget(path), &why);
    if (!lock) {
        if (failure) *failure = why;
        return false;
    }
    return rewrite(path, *lock, replacements, failure);
}

bool rewrite(const std::string& path, const RewriteLock& lock, const std::map<std::string, Bytes>& replacements,
             std::string* failure) {
    return rewrite(path, lock, replacements, {}, failure);
}

bool rewrite(const std::string& path, const RewriteLock&, const std::map<std::string, Bytes>& replacements,
             const std::set<std::string>& removals, std::string* failure, const std::function<void(int fd)>& replaced) {
    const std::function<bool(std::string)> fail = [failure](std::string why) {
        if (failure) *failure = std::move(why);
        return false;
    };

    // Pending replacements keyed by lower-cased id, each keeping the id as the caller spelled it.
    std::map<std::string, Piece> pending;
    for (const auto& [id, data] : replacements) {
        if (id.size() != 4) return fail("chunk id \"" + id + "\" is not four characters long");
        if (data.size() > UINT32_MAX) return fail("the new \"" + id + "\" chunk is too large for a RIFF file");
        if (!pending.emplace(text::asciiLower(id), Piece{nullptr, id, &data, nullptr}).second)
            return fail("chunk id \"" + id + "\" is given more than once");
    }
    if (removals.contains("data")) return fail("the data chunk cannot be removed");

    const std::string target = replaceTarget(path);
    removeStaleTemporaries(folderOf(target));
    auto src = openSource(target, false, fail);
    if (!src) return false;

    // The new chunk order. Pending replacements go ahead of the data chunk, which keeps metadata
    // before the audio; a replaced chunk before the data chunk keeps its place.
    std::vector<Piece> plan;
    plan.reserve(src->wave.chunks.size() + pending.size());
    auto flushPending = [&] {
        for (auto& [lower, piece] : pending) plan.push_back(piece);
        pending.clear();
    };
    for (const ChunkInfo& c : src->wave.chunks) {
        const std::string lower = text::asciiLower(c.id);
        if (lower == "data") {
            flushPending();
            plan.push_back(Piece{&c, {}, nullptr, nullptr});
        } else if (removals.contains(lower)) {
            continue;
        } else if (auto it = pending.find(lower); it != pending.end()) {
            plan.push_back(it->second);
            pending.erase(it);
        } else {
            plan.push_back(Piece{&c, {}, nullptr, nullptr});
        }
    }
    flushPending();

    uint64_t riffSize = 0;
    if (std::string why = planProblem(src->wave.chunks, plan, src->size, riffSize); !why.empty()) return fail(why);
    if (riffSize > maxRiffFileSize) return fail(pastRiffLimitText);
    return writeAndSwap(target, src->in, plan, Layout{}, fail, replaced);
}

bool rewriteWithCarried(const std::string& path, const std::vector<CarriedChunk>& carried, std::string* failure,
                        uint64_t riffLimit) {
    const std::function<bool(std::string)> fail = [failure](std::string why) {
        if (failure) *failure = std::move(why);
        return false;
    };
    std::set<std::string> carriedIds;
    for (const CarriedChunk& c : carried) {
        if (c.id.size() != 4) return fail("chunk id \"" + c.id + "\" is not four characters long");
        if (c.size > UINT32_MAX || (c.data && c.data->size() > UINT32_MAX))
            return fail("the \"" + c.id + "\" chunk is too large for a RIFF file");
        carriedIds.insert(text::asciiLower(c.id));
    }

    const std::string target = replaceTarget(path);
    std::string why;
    const auto lock = RewriteLock::acquire(target, &why);
    if (!lock) return fail(why);
    auto src = openSource(target, true, fail);
    if (!src) return false;

    // The file's own ds64 is left out: the sizes change, and a file that fits RIFF needs none.
    std::vector<Piece> plan;
    auto add = [&](bool afterData) {
        for (const CarriedChunk& c : carried)
            if (c.afterData == afterData) plan.push_back(Piece{nullptr, {}, nullptr, &c});
    };
    bool placed = false;
    for (const ChunkInfo& c : src->wave.chunks) {
        const std::string lower = text::asciiLower(c.id);
        if (lower == "data" && !placed) {
            add(false);
            plan.push_back(Piece{&c, {}, nullptr, nullptr});
            add(true);
            placed = true;
        } else if (lower == "ds64" && src->wave.form == Form::rf64) {
            continue;
        } else if (lower == "data" || !carriedIds.contains(lower)) {
            plan.push_back(Piece{&c, {}, nullptr, nullptr});
        }
    }
    if (!placed) {
        add(false);
        add(true);
    }
    uint64_t riffSize = 0;
    if (std::string problem = planProblem(src->wave.chunks, plan, src->size, riffSize); !problem.empty())
        return fail(problem);
    Layout layout;
    if (riffSize > std::min(riffLimit, maxRiffFileSize)) {
        // Only the data chunk's size goes into ds64; every other chunk keeps a 32-bit size.
        for (const Piece& p : plan)
            if (p.original && &p != dataPiece(plan) && p.size() > UINT32_MAX)
                return fail("its \"" + p.original->id + "\" chunk is too large to be copied");
        layout = Layout{Form::rf64, sampleCount(*src)};
    }
    return writeAndSwap(target, src->in, plan, layout, fail);
}

} // namespace quorvel::RIFF

/*
 * Stores a WAV's RIFF layout inside a FLAC file as APPLICATION blocks of id "riff", and reads the
 * chunks back out of such blocks. Writing goes from riffSizeOf, which sizes the WAV, to pieces,
 * which splits it into one byte string per block, and then to write, which inserts those blocks
 * after the file's Vorbis comment block along with the comments. Reading walks the blocks one at a
 * time with a simple iterator and checks them against the same layout: a header first, then chunk
 * headers, with one data header somewhere among them. All libFLAC objects are held by unique_ptr
 * deleters, so each early failure frees them.
 */
#include "wavmeta/FlacForeign.h"

#include <FLAC/metadata.h>

#include <cstring>
#include <memory>

#include "platform/RewriteGuard.h"

namespace quorvel::FlacForeign {

namespace {

// Also stands in as a non-null pointer for a payload-less block in read, always with a size of 0.
constexpr FLAC__byte riffId[4] = {'r', 'i', 'f', 'f'};
// More blocks than any real file holds: a walk stops here.
constexpr int maxBlocks = 100000;

// These deleters let unique_ptr free each libFLAC object on every return path; release() is needed
// once the chain owns a block.
struct ChainDeleter {
    void operator()(FLAC__Metadata_Chain* c) const { FLAC__metadata_chain_delete(c); }
};
struct IteratorDeleter {
    void operator()(FLAC__Metadata_Iterator* i) const { FLAC__metadata_iterator_delete(i); }
};
struct SimpleIteratorDeleter {
    void operator()(FLAC__Metadata_SimpleIterator* i) const { FLAC__metadata_simple_iterator_delete(i); }
};
struct BlockDeleter {
    void operator()(FLAC__StreamMetadata* b) const { FLAC__metadata_object_delete(b); }
};
using Block = std::unique_ptr<FLAC__StreamMetadata, BlockDeleter>;

// Writes a whole chunk: id, little-endian size, data, then a pad byte when the size is odd, as
// RIFF needs even offsets.
void appendChunk(Bytes& out, const std::string& id, const Bytes& data) {
    out.insert(out.end(), id.begin(), id.end());
    appendU32le(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1) out.push_back(0);
}

// The bytes a chunk takes in the WAV; 5 data bytes give 8 + 5 + 1 = 14.
uint64_t stored(const Bytes& data) { return 8 + data.size() + (data.size() & 1); }

// The RIFF size field of the WAV that riff stands for (its length − 8).
uint64_t riffSizeOf(const Riff& riff) {
    // For example, a 16-byte fmt (24 stored), the 4 bytes of "WAVE", the 8-byte data header and
    // 1001 audio bytes padded to 1002 add up to 1038, before the other chunks are added.
    uint64_t riffSize = 4 + stored(riff.fmt) + 8 + riff.dataSize + (riff.dataSize & 1);
    for (const auto* list : {&riff.before, &riff.after})
        for (const Chunk& c : *list) riffSize += stored(c.data);
    return riffSize;
}

// The riff blocks' contents, in order.
std::optional<std::vector<Bytes>> pieces(const Riff& riff, std::string* failure) {
    for (const auto* list : {&riff.before, &riff.after})
        for (const Chunk& c : *list)
            if (c.data.size() > maxChunkSize) {
                // Checked before the RIFF size, so a chunk too large for one block gets this
                // reason even when the total would also overflow.
                if (failure) *failure = "its \"" + c.id + "\" chunk is too large for a FLAC metadata block";
                return std::nullopt;
            }
    const uint64_t riffSize = riffSizeOf(riff);
    // Since dataSize is part of riffSize, this check also keeps the uint32_t casts of both sizes
    // below exact.
    if (riffSize > UINT32_MAX) {
        if (failure) *failure = "the WAV it stands for would be too large for RIFF";
        return std::nullopt;
    }
    std::vector<Bytes> out;
    Bytes header = {'R', 'I', 'F', 'F'};
    appendU32le(header, uint32_t(riffSize));
    header.insert(header.end(), {'W', 'A', 'V', 'E'});
    out.push_back(std::move(header));
    // fmt gets its own block right after the header and before the other "before" chunks.
    out.emplace_back();
    appendChunk(out.back(), "fmt ", riff.fmt);
    for (const Chunk& c : riff.before) appendChunk(out.emplace_back(), c.id, c.data);
    Bytes data = {'d', 'a', 't', 'a'};
    // Only the header is stored; the audio itself comes from the FLAC stream on decode.
    appendU32le(data, uint32_t(riff.dataSize));
    out.push_back(std::move(data));
    for (const Chunk& c : riff.after) appendChunk(out.emplace_back(), c.id, c.data);
    return out;
}

std::string chainProblem(FLAC__Metadata_Chain* chain) {
    return FLAC__Metadata_ChainStatusString[FLAC__metadata_chain_status(chain)];
}

} // namespace

// Uses the same sum as pieces, but does not check the per-chunk maxChunkSize limit.
bool fitsRiff(const Riff& riff) { return riffSizeOf(riff) <= UINT32_MAX; }

Bytes fmtChunk(int channels, int sampleRate, int bitsPerSample, uint32_t channelMask) {
    // 24-bit stereo, for example, is extensible; 16-bit stereo is plain PCM.
    const bool extensible = channels > 2 || bitsPerSample > 16;
    // Whole bytes per sample times channels: 2 channels of 20 bits give 2 × 3 = 6.
    const uint16_t blockAlign = uint16_t(channels * ((bitsPerSample + 7) / 8));
    Bytes f;
    auto u16 = [&f](uint16_t v) { f.push_back(uint8_t(v)); f.push_back(uint8_t(v >> 8)); };
    u16(extensible ? 0xFFFE : 1);
    u16(uint16_t(channels));
    appendU32le(f, uint32_t(sampleRate));
    appendU32le(f, uint32_t(sampleRate) * blockAlign);
    u16(blockAlign);
    u16(uint16_t((bitsPerSample + 7) / 8 * 8));
    if (!extensible) return f;
    if (channelMask == 0) {
        // The speaker layouts FLAC assigns to 1…8 channels.
        static const uint32_t usual[] = {0, 0x4, 0x3, 0x7, 0x33, 0x607, 0x60F, 0x70F, 0x63F};
        // More than 8 channels get mask 0.
        channelMask = channels <= 8 ? usual[channels] : 0;
    }
    // The size of the extension that follows: 2 valid-bit bytes + 4 mask bytes + 16 GUID bytes.
    u16(22);
    u16(uint16_t(bitsPerSample));
    appendU32le(f, channelMask);
    // KSDATAFORMAT_SUBTYPE_PCM
    static const uint8_t pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.insert(f.end(), pcm, pcm + 16);
    return f;
}

bool write(const std::string& path, const std::optional<Riff>& riff,
           const std::vector<std::pair<std::string, std::string>>& comments, std::string* failure) {
    auto fail = [failure](std::string why) {
        if (failure) *failure = std::move(why);
        return false;
    };
    std::vector<Bytes> blocks;
    if (riff) {
        auto p = pieces(*riff, failure);
        if (!p) return false;
        blocks = std::move(*p);
    }
    std::unique_ptr<FLAC__Metadata_Chain, ChainDeleter> chain(FLAC__metadata_chain_new());
    std::unique_ptr<FLAC__Metadata_Iterator, IteratorDeleter> it(FLAC__metadata_iterator_new());
    if (!chain || !it) return fail("out of memory");
    // Reads all of the file's metadata blocks into memory; nothing is written until chain_write.
    if (!FLAC__metadata_chain_read(chain.get(), path.c_str())) return fail("cannot read the FLAC copy: " + chainProblem(chain.get()));

    // The Vorbis comment block, made when the encoder wrote none; the riff blocks follow it, as the
    // flac tool places them.
    FLAC__metadata_iterator_init(it.get(), chain.get());
    FLAC__StreamMetadata* vorbis = nullptr;
    // Stops at the first Vorbis comment block, leaving the iterator on it so that the riff blocks
    // are inserted right after it.
    do {
        if (FLAC__metadata_iterator_get_block_type(it.get()) == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            vorbis = FLAC__metadata_iterator_get_block(it.get());
            break;
        }
    } while (FLAC__metadata_iterator_next(it.get()));
    if (!vorbis) {
        // A fresh init puts the iterator on STREAMINFO, which is always the first block.
        FLAC__metadata_iterator_init(it.get(), chain.get()); // after STREAMINFO
        Block made(FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
        if (!made || !FLAC__metadata_iterator_insert_block_after(it.get(), made.get())) return fail("out of memory");
        // On success the chain owns the new block and the iterator points at it; on failure `made`
        // still deletes it.
        vorbis = made.release();
    }
    for (const auto& [name, value] : comments) {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        // A negative result is libFLAC's memory failure, so every earlier field of that name is
        // removed before the new one is added.
        if (FLAC__metadata_object_vorbiscomment_remove_entries_matching(vorbis, name.c_str()) < 0 ||
            !FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(), value.c_str()))
            return fail("the comment " + name + " cannot be stored");
        // With copy false the block takes over entry.entry only on success, so the failed case
        // frees it here.
        if (!FLAC__metadata_object_vorbiscomment_append_comment(vorbis, entry, /*copy=*/false)) {
            std::free(entry.entry);
            return fail("out of memory");
        }
    }
    for (const Bytes& piece : blocks) {
        Block app(FLAC__metadata_object_new(FLAC__METADATA_TYPE_APPLICATION));
        if (!app) return fail("out of memory");
        std::memcpy(app->data.application.id, riffId, 4);
        // copy true leaves `piece` owned by the vector; the const_cast only fits libFLAC's
        // non-const parameter.
        if (!FLAC__metadata_object_application_set_data(app.get(), const_cast<FLAC__byte*>(piece.data()),
                                                        unsigned(piece.size()), /*copy=*/true) ||
            !FLAC__metadata_iterator_insert_block_after(it.get(), app.get()))
            return fail("out of memory");
        // Each insert moves the iterator onto the new block, so the pieces keep their order.
        app.release(); // the chain owns it now
    }
    // Gathers the padding at the end, so the write can use it and may avoid rewriting the whole
    // file.
    FLAC__metadata_chain_sort_padding(chain.get());
    if (!FLAC__metadata_chain_write(chain.get(), /*use_padding=*/true, /*preserve_file_stats=*/false))
        return fail("cannot write the FLAC copy's metadata: " + chainProblem(chain.get()));
    return true;
}

std::optional<std::vector<Chunk>> read(const std::string& path, std::string* problem) {
    auto fail = [problem](std::string why) -> std::optional<std::vector<Chunk>> {
        if (problem) *problem = std::move(why);
        return std::nullopt;
    };
    // libFLAC opens by name with stdio: only a regular file, so that a FIFO cannot block the read.
    if (std::string why = regularFileProblem(path); !why.empty()) return fail(why);
    std::unique_ptr<FLAC__Metadata_SimpleIterator, SimpleIteratorDeleter> it(FLAC__metadata_simple_iterator_new());
    if (!it) return fail("out of memory");
    if (!FLAC__metadata_simple_iterator_init(it.get(), path.c_str(), /*read_only=*/true, /*preserve_file_stats=*/false))
        return fail("not a readable FLAC file");

    std::vector<Chunk> chunks;
    bool header = false, sawData = false;
    uint64_t total = 0;
    int n = 0;
    do {
        // Every block counts, not only riff blocks, so a file with endless non-riff blocks also
        // stops here.
        if (++n > maxBlocks) return fail("more metadata blocks than a FLAC file holds");
        if (FLAC__metadata_simple_iterator_get_block_type(it.get()) != FLAC__METADATA_TYPE_APPLICATION) continue;
        FLAC__byte id[4];
        if (!FLAC__metadata_simple_iterator_get_application_id(it.get(), id))
            return fail("a metadata block cannot be read");
        if (std::memcmp(id, riffId, 4) != 0) continue;
        // Adds the length from the block header before the block is loaded, so an oversized block
        // is refused without allocating it.
        total += FLAC__metadata_simple_iterator_get_block_length(it.get());
        if (total > maxTotalSize) return fail("its RIFF metadata is larger than a real WAV's");
        Block block(FLAC__metadata_simple_iterator_get_block(it.get()));
        if (!block) return fail("a RIFF metadata block is cut short");
        const auto& app = block->data.application;
        // The block length includes the 4-byte application id, which is not part of the payload.
        const uint64_t length = block->length >= 4 ? block->length - 4 : 0;
        const std::span<const uint8_t> d(app.data ? app.data : riffId, app.data ? length : 0);
        // Only the first riff block is checked as the header; its size field is not used.
        if (!header) {
            if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
                return fail("its RIFF metadata does not begin with a RIFF/WAVE header");
            header = true;
            continue;
        }
        if (d.size() < 8) return fail("a RIFF metadata block is shorter than a chunk header");
        const std::string chunkId(reinterpret_cast<const char*>(d.data()), 4);
        const uint64_t size = readU32le(d, 4);
        // The data header's stated size is ignored, and every later chunk is marked as coming
        // after the audio.
        if (chunkId == "data") {
            sawData = true;
            continue;
        }
        // d.size() is at least 8 here, so the subtraction cannot wrap; a trailing pad byte is not
        // copied.
        if (size > d.size() - 8) return fail("its RIFF metadata block for \"" + chunkId + "\" is shorter than the chunk it states");
        chunks.push_back({chunkId, Bytes(d.begin() + 8, d.begin() + 8 + long(size)), sawData});
    } while (FLAC__metadata_simple_iterator_next(it.get()));
    // A file with no riff blocks never sets header, so it gives an empty list, not a failure.
    if (header && !sawData) return fail("its RIFF metadata has no data chunk");
    return chunks;
}

} // namespace quorvel::FlacForeign

#include "export/UncarriedMetadata.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "wavmeta/ByteOrder.h"
#include "wavmeta/FileHandle.h"

namespace quorvel::UncarriedMetadata {

namespace {

// More chunks or blocks than any real file holds: a walk stops here.
constexpr int maxEntries = 100000;

uint64_t readU64be(const uint8_t* b) { return uint64_t(readU32be({b, 4}, 0)) << 32 | readU32be({b + 4, 4}, 0); }

bool printable(const uint8_t* id) {
    return std::all_of(id, id + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

class Names {
public:
    void add(std::string name) {
        if (seen_.insert(name).second) list_.push_back(std::move(name));
    }
    void chunk(const uint8_t* id) {
        std::string name = "\"";
        name.append(reinterpret_cast<const char*>(id), 4);
        add(name.append("\" chunk"));
    }
    std::vector<std::string> take() { return std::move(list_); }

private:
    std::set<std::string> seen_;
    std::vector<std::string> list_;
};

// AIFF/AIFC: 32-bit big-endian sizes, chunks padded to even lengths. The copy has COMM and SSND (and
// FVER in AIFC); PEAK is measured on the copy's own audio.
void aiffChunks(const FileHandle& f, uint64_t fileSize, Names& names) {
    uint64_t at = 12;
    for (int n = 0; n < maxEntries && at + 8 <= fileSize; ++n) {
        uint8_t h[8];
        if (f.preadFully(h, 8, at) != 8 || !printable(h)) return;
        const std::string id(reinterpret_cast<const char*>(h), 4);
        if (id != "COMM" && id != "SSND" && id != "FVER" && id != "PEAK") names.chunk(h);
        const uint64_t size = readU32be(h, 4);
        at += 8 + size + (size & 1);
    }
}

// CAF: 64-bit big-endian sizes after an 8-byte file header; a data chunk of size -1 runs to the end.
// The copy has desc and data (with pakt and kuki for packetised formats); free is padding.
void cafChunks(const FileHandle& f, uint64_t fileSize, Names& names) {
    uint64_t at = 8;
    for (int n = 0; n < maxEntries && at + 12 <= fileSize; ++n) {
        uint8_t h[12];
        if (f.preadFully(h, 12, at) != 12 || !printable(h)) return;
        const std::string id(reinterpret_cast<const char*>(h), 4);
        if (id != "desc" && id != "data" && id != "pakt" && id != "kuki" && id != "free") names.chunk(h);
        const uint64_t size = readU64be(h + 4);
        if (size > fileSize - (at + 12)) return; // the last chunk (data of unknown size included)
        at += 12 + size;
    }
}

// FLAC: metadata blocks after "fLaC", each with a last-block flag, a type and a 24-bit length. The
// copy has STREAMINFO, padding and a seek table; a Vorbis comment block counts when it holds
// comments (the vendor string alone names only the encoder).
void flacBlocks(const FileHandle& f, uint64_t fileSize, Names& names) {
    uint64_t at = 4;
    for (int n = 0; n < maxEntries && at + 4 <= fileSize; ++n) {
        uint8_t h[4];
        if (f.preadFully(h, 4, at) != 4) return;
        const bool last = h[0] & 0x80;
        const int type = h[0] & 0x7F;
        const uint64_t length = uint64_t(h[1]) << 16 | uint64_t(h[2]) << 8 | h[3];
        switch (type) {
        case 2: names.add("application data"); break;
        case 4: {
            uint8_t v[4];
            uint32_t commentCount = 0;
            if (length >= 8 && f.preadFully(v, 4, at + 4) == 4) {
                const uint64_t vendor = readU32le(v, 0);
                if (vendor <= length - 8 && f.preadFully(v, 4, at + 8 + vendor) == 4) commentCount = readU32le(v, 0);
            }
            if (commentCount > 0) names.add("Vorbis comments");
            break;
        }
        case 5: names.add("cue sheet"); break;
        case 6: names.add("picture"); break;
        default: break; // STREAMINFO, PADDING, SEEKTABLE, and reserved types
        }
        if (last) return;
        at += 4 + length;
    }
}

} // namespace

std::vector<std::string> find(const std::string& path) {
    FileHandle f = FileHandle::openRead(path);
    struct stat st {};
    uint8_t head[12];
    if (!f.valid() || ::fstat(f.fd(), &st) != 0 || f.preadFully(head, 12, 0) != 12) return {};
    const uint64_t fileSize = uint64_t(st.st_size);
    Names names;
    if (!std::memcmp(head, "FORM", 4) && (!std::memcmp(head + 8, "AIFF", 4) || !std::memcmp(head + 8, "AIFC", 4)))
        aiffChunks(f, fileSize, names);
    else if (!std::memcmp(head, "caff", 4))
        cafChunks(f, fileSize, names);
    else if (!std::memcmp(head, "fLaC", 4))
        flacBlocks(f, fileSize, names);
    return names.take();
}

} // namespace quorvel::UncarriedMetadata

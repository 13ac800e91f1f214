#include "wavmeta/ChunkCarry.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "wavmeta/BextData.h"
#include "wavmeta/FileHandle.h"
#include "wavmeta/IXMLTimestamp.h"
#include "wavmeta/RIFF.h"
#include "wavmeta/Text.h"

namespace quorvel::ChunkCarry {

namespace {

// Chunks whose contents are rewritten for the cut are read into memory; a real one holds a few
// thousand points at most.
constexpr uint64_t adjustedChunkLimit = 8'000'000;
constexpr size_t cuePointSize = 24, smplHeaderSize = 36, smplLoopSize = 24;

// A frame position of the source in the copy, when it lies in [startFrame, last].
std::optional<uint32_t> moved(uint32_t position, int64_t startFrame, int64_t last) {
    if (int64_t(position) < startFrame || int64_t(position) > last) return std::nullopt;
    return uint32_t(int64_t(position) - startFrame);
}

} // namespace

bool isAudioChunk(const std::string& id) {
    const std::string lower = text::asciiLower(id);
    return lower == "fmt " || lower == "data" || lower == "fact" || lower == "peak" || lower == "ds64";
}

std::optional<Bytes> cueForCut(const Bytes& cue, int64_t startFrame, int64_t endFrame) {
    if (cue.size() < 4) return std::nullopt;
    const uint64_t declared = readU32le(cue, 0);
    const uint64_t count = std::min<uint64_t>(declared, (cue.size() - 4) / cuePointSize);
    Bytes out(4, 0);
    uint32_t kept = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t at = 4 + size_t(i) * cuePointSize;
        // dwSampleOffset (offset 20) places the point in the data chunk; dwPosition (offset 4) is the
        // same place in play order, which for one data chunk is the same count of frames.
        const auto offset = moved(readU32le(cue, at + 20), startFrame, endFrame);
        if (!offset) continue;
        out.insert(out.end(), cue.begin() + long(at), cue.begin() + long(at + cuePointSize));
        const size_t to = out.size() - cuePointSize;
        const int64_t position = int64_t(readU32le(cue, at + 4)) - startFrame;
        writeU32le(out, to + 4, uint32_t(std::max<int64_t>(0, position)));
        writeU32le(out, to + 20, *offset);
        ++kept;
    }
    writeU32le(out, 0, kept);
    return out;
}

std::optional<Bytes> smplForCut(const Bytes& smpl, int64_t startFrame, int64_t endFrame) {
    if (smpl.size() < smplHeaderSize) return std::nullopt;
    const uint64_t declared = readU32le(smpl, 28);
    const uint64_t count = std::min<uint64_t>(declared, (smpl.size() - smplHeaderSize) / smplLoopSize);
    Bytes out(smpl.begin(), smpl.begin() + long(smplHeaderSize));
    uint32_t kept = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t at = smplHeaderSize + size_t(i) * smplLoopSize;
        // Loop start and end (offsets 8 and 12) are frames, the end one included.
        const auto start = moved(readU32le(smpl, at + 8), startFrame, endFrame - 1);
        const auto end = moved(readU32le(smpl, at + 12), startFrame, endFrame - 1);
        if (!start || !end) continue;
        out.insert(out.end(), smpl.begin() + long(at), smpl.begin() + long(at + smplLoopSize));
        writeU32le(out, out.size() - smplLoopSize + 8, *start);
        writeU32le(out, out.size() - smplLoopSize + 12, *end);
        ++kept;
    }
    // The sampler-specific data that follows the loops.
    const size_t loopsEnd = smplHeaderSize + size_t(count) * smplLoopSize;
    out.insert(out.end(), smpl.begin() + long(loopsEnd), smpl.end());
    writeU32le(out, 28, kept);
    return out;
}

namespace {

// The chunks of the WAVE file `source` to carry into a copy of [startFrame, endFrame), in file order,
// those whose contents follow the cut already rewritten; the others refer to `in`, which this opens.
// False with the reason in failure when one cannot be read; an empty list for a file that is no WAVE.
bool gather(const std::string& source, int64_t startFrame, int64_t endFrame, double sampleRate,
            const BextEdit& editBext, FileHandle& in, std::vector<RIFF::CarriedChunk>& carried,
            std::string* failure) {
    auto fail = [failure](std::string why) {
        if (failure) *failure = std::move(why);
        return false;
    };
    const auto wave = RIFF::scanWave(source);
    if (!wave) return true; // not a WAV: nothing of this kind to carry
    const auto& chunks = wave->chunks;
    in = FileHandle::openRead(source);
    struct stat st {};
    if (!in.valid() || ::fstat(in.fd(), &st) != 0)
        return fail("cannot read " + source + ": " + std::error_code(errno, std::generic_category()).message());
    const uint64_t size = uint64_t(st.st_size);

    bool afterData = false;
    for (const RIFF::ChunkInfo& c : chunks) {
        if (text::asciiLower(c.id) == "data") afterData = true;
        if (isAudioChunk(c.id)) continue;
        // A chunk cut short by the end of the file cannot be copied as stored; it stays behind.
        if (c.dataOffset + c.size > size) continue;
        RIFF::CarriedChunk out;
        out.id.resize(4);
        if (in.preadFully(out.id.data(), 4, c.dataOffset - 8) != 4) return fail("cannot read " + source);
        out.fromFd = in.fd();
        out.offset = c.dataOffset;
        out.size = c.size;
        out.afterData = afterData;

        const std::string lower = text::asciiLower(c.id);
        if (lower == "ixml") out.id = "iXML"; // the spelling readers of other programs look for
        if (lower == "bext" && editBext) {
            if (c.size > adjustedChunkLimit) return fail("its bext record is too large to be updated for the cut");
            Bytes record(c.size);
            if (in.preadFully(record.data(), record.size(), c.dataOffset) != (long long)record.size())
                return fail("cannot read " + source);
            if (record.size() >= BextData::timeReferenceOffset + 8)
                record = BextData::withTimeReference(record, BextData(record).timeReference + uint64_t(startFrame));
            std::string why;
            out.data = editBext(std::move(record), &why);
            if (!out.data) return fail(why);
        } else if (lower == "bext" && c.size >= BextData::timeReferenceOffset + 8) {
            Bytes head(BextData::timeReferenceOffset + 8);
            if (in.preadFully(head.data(), head.size(), c.dataOffset) != (long long)head.size())
                return fail("cannot read " + source);
            const uint64_t old = uint64_t(readU32le(head, BextData::timeReferenceOffset)) |
                                 (uint64_t(readU32le(head, BextData::timeReferenceOffset + 4)) << 32);
            out.head = BextData::withTimeReference(head, old + uint64_t(startFrame));
        } else if (lower == "ixml" && c.size <= adjustedChunkLimit) {
            // Larger ones are no real iXML; they are carried as stored.
            Bytes data(c.size);
            if (in.preadFully(data.data(), data.size(), c.dataOffset) != (long long)data.size())
                return fail("cannot read " + source);
            out.data = IXMLTimestamp::forCut(data, uint64_t(startFrame), sampleRate);
        } else if (lower == "cue " || lower == "smpl") {
            if (c.size > adjustedChunkLimit) continue; // too large to be real; its positions could not follow the cut
            Bytes data(c.size);
            if (in.preadFully(data.data(), data.size(), c.dataOffset) != (long long)data.size())
                return fail("cannot read " + source);
            out.data = lower == "cue " ? cueForCut(data, startFrame, endFrame) : smplForCut(data, startFrame, endFrame);
            if (!out.data) continue;
        }
        carried.push_back(std::move(out));
    }
    return true;
}

} // namespace

bool carry(const std::string& source, const std::string& copy, int64_t startFrame, int64_t endFrame,
           double sampleRate, std::string* failure, const BextEdit& editBext) {
    FileHandle in;
    std::vector<RIFF::CarriedChunk> carried;
    if (!gather(source, startFrame, endFrame, sampleRate, editBext, in, carried, failure)) return false;
    if (carried.empty()) return true;
    return RIFF::rewriteWithCarried(copy, carried, failure);
}

std::optional<std::vector<HeldChunk>> held(const std::string& source, int64_t startFrame, int64_t endFrame,
                                           double sampleRate, uint64_t maxChunkSize, std::vector<std::string>* leftOut,
                                           std::string* failure, const BextEdit& editBext) {
    FileHandle in;
    std::vector<RIFF::CarriedChunk> carried;
    if (!gather(source, startFrame, endFrame, sampleRate, editBext, in, carried, failure)) return std::nullopt;
    std::vector<HeldChunk> out;
    for (RIFF::CarriedChunk& c : carried) {
        const uint64_t size = c.data ? c.data->size() : c.size;
        if (size > maxChunkSize) {
            if (leftOut) leftOut->push_back(c.id);
            continue;
        }
        HeldChunk h{c.id, {}, c.afterData};
        if (c.data) {
            h.data = std::move(*c.data);
        } else {
            h.data.resize(c.size);
            if (in.preadFully(h.data.data(), h.data.size(), c.offset) != (long long)h.data.size()) {
                if (failure) *failure = "cannot read " + source;
                return std::nullopt;
            }
            std::copy(c.head.begin(), c.head.begin() + long(std::min<size_t>(c.head.size(), h.data.size())), h.data.begin());
        }
        out.push_back(std::move(h));
    }
    return out;
}

} // namespace quorvel::ChunkCarry

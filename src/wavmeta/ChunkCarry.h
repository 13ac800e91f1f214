#pragma once
// Carrying a WAV file's own chunks into a WAV copy of part of its audio: everything the source holds
// besides the audio description, the audio itself and the sizes (`fmt `, `data`, `fact`, `PEAK`,
// `ds64`, which the copy has of its own) — bext, iXML, LIST/INFO titles, cue markers, sampler loops,
// vendor chunks — is written into the copy as stored, streamed whatever its size. What counts
// positions in the audio follows the cut: the bext time reference and the iXML timestamps move by the
// cut's start (IXMLTimestamp), cue points and sampler loops move with it and are dropped when they
// fall outside the cut.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wavmeta/ByteOrder.h"

namespace quorvel::ChunkCarry {

// True for the chunks that describe or hold the audio of a file, or state its sizes, and so are never
// carried.
bool isAudioChunk(const std::string& id);

// A `cue ` chunk for the cut [startFrame, endFrame): points inside it (the end included) moved by
// −startFrame, the others dropped, the count updated. Absent when the chunk is too short to hold a count.
std::optional<Bytes> cueForCut(const Bytes& cue, int64_t startFrame, int64_t endFrame);
// A `smpl` chunk for the cut: loops lying wholly inside it moved by −startFrame, the others dropped,
// the count updated, the sampler data kept. Absent when the chunk is shorter than its fixed part.
std::optional<Bytes> smplForCut(const Bytes& smpl, int64_t startFrame, int64_t endFrame);

// What becomes of a bext record in the copy beyond its moved time reference: given the record (time
// reference already moved), the record to write; absent, with the reason in the string, to fail the
// carry.
using BextEdit = std::function<std::optional<Bytes>(Bytes record, std::string* failure)>;

// Writes the carried chunks of `source` (any RIFF/WAVE or RF64/WAVE file, whatever its name) into
// `copy` (a WAVE file of either form holding the frames [startFrame, endFrame) of source, at
// sampleRate Hz), which
// becomes RF64 only when RIFF cannot hold it (RIFF::rewriteWithCarried). With `editBext`, every bext
// record is read whole (one larger than the chunk limit of 8,000,000 bytes fails the carry) and
// written as editBext returns it. True when there was nothing to carry or the copy was rewritten;
// false with the reason in `failure` otherwise (the copy is then as it was).
bool carry(const std::string& source, const std::string& copy, int64_t startFrame, int64_t endFrame,
           double sampleRate, std::string* failure, const BextEdit& editBext = {});

// A carried chunk held in memory, for a copy whose container stores chunks as blocks of its own.
struct HeldChunk {
    std::string id;         // four bytes, as carry writes them
    Bytes data;             // as carry writes them (time reference, stamps, points moved)
    bool afterData = false; // it lay after the audio in the source
};

// What carry would write into a copy, read into memory; a chunk larger than maxChunkSize is left out
// and its id added to leftOut. Absent, with the reason in failure, when carry would fail; empty for a
// source that is not WAVE.
std::optional<std::vector<HeldChunk>> held(const std::string& source, int64_t startFrame, int64_t endFrame,
                                           double sampleRate, uint64_t maxChunkSize, std::vector<std::string>* leftOut,
                                           std::string* failure, const BextEdit& editBext = {});

} // namespace quorvel::ChunkCarry

#pragma once
// The production metadata of a WAV source in a copy of another container. A WAV copy takes the
// source's chunks as they are (ChunkCarry); the others hold what their containers can:
// - FLAC: every chunk in riff APPLICATION blocks (FlacForeign), and Vorbis comments that players show;
// - AIFF: NAME/AUTH/ANNO/(c) text chunks and an ID3 chunk with the same fields as the FLAC comments;
// - M4A: the usual iTunes atoms and free-form atoms for those fields and the iXML document.
// In each, timecodes follow the cut as in a WAV copy. A copy of a source of another format in one of
// these containers takes the source's tags (TagLib's common names: TXXX frames, Vorbis comments,
// free-form atoms), so that what sound libraries embed there is not lost.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/ExportTypes.h"
#include "wavmeta/ChunkCarry.h"

namespace quorvel::CopyMetadata {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The fields a player shows, from a bext record (its time reference already moved) and an iXML
// document: DESCRIPTION (the description's free text, without our tag parts), ORIGINATOR, DATE,
// TIME_REFERENCE, UCS, QUALITY, TYPE, and the iXML NOTE as COMMENT. Fields with no value are left out.
Fields fields(const std::optional<Bytes>& bext, const std::optional<Bytes>& ixml);

// Writes the metadata of the WAVE file `source` into `copy` (its container by its extension) holding
// the frames [startFrame, endFrame) of it at sampleRate Hz; for a source that is not WAVE, its tags.
// Nothing to do for WAV copies. False with the reason in failure when it cannot be written; `notes`
// receives what the copy could not take.
bool write(const std::string& source, const std::string& copy, int64_t startFrame,
           int64_t endFrame, double sampleRate, const ChunkCarry::BextEdit& editBext,
           std::vector<std::string>* notes, std::string* failure);

// What a copy in `format` of the file at source cannot carry of the metadata it has, for the save
// dialog to say before saving; empty when it keeps everything (or the source has none of it).
std::string uncarried(const std::string& source, ExportFormat format);

} // namespace quorvel::CopyMetadata

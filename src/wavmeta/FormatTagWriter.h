#pragma once
// Writes the system's own tags into MP3, FLAC, M4A, Ogg Vorbis and Opus files through TagLib, in each
// format's usual fields: UCS, QUALITY and TYPE as user text fields (ID3 TXXX:UCS, Vorbis UCS=, MP4
// ----:com.apple.iTunes:UCS) and the AI note in the comment (ID3 COMM, Vorbis COMMENT, MP4 ©cmt), in
// the texts that FormatTags reads back. WAV files keep theirs in bext and iXML (WavTagWriter).
//
// Every write is a safe rewrite, as for WAV: the file is locked, copied to a new file beside it, the
// copy's tags are written and read back again (the fields written, and the stream's rate, channels
// and length unchanged), and only then does the copy take the file's place in one rename. The file
// is untouched by a write that fails at any step.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wavmeta/WavTagWriter.h"

namespace quorvel::FormatTagWriter {

// Whether files at this path (by its extension: mp3, flac, m4a, mp4, ogg, oga, opus) take tags here.
bool writes(const std::string& path);

// The parts (kind, value) in this order, kind "UCS", "QUALITY" or "TYPE", then the AI note when
// given (after the user's own text of the comment, in place of an earlier AI note), in one rewrite.
// True when the file was rewritten; `failure`, when given, receives the reason of a false result.
bool setTags(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts,
             const std::optional<WavTagWriter::AINote>& aiNote, std::string* failure = nullptr,
             const WavTagWriter::WriteWatch* watch = nullptr);

} // namespace quorvel::FormatTagWriter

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

// What a tag write replaced, as the file held it before, so that it can be put back exactly: each
// field the write set, in the order written, kind "UCS", "QUALITY", "TYPE" or "COMMENT" (the comment
// that holds the AI note, with the user's own text in it), with its value before; absent when the
// file had no such field.
struct TagSnapshot {
    std::vector<std::pair<std::string, std::optional<std::string>>> fields;
    bool operator==(const TagSnapshot&) const = default;
};

// The parts (kind, value) in this order, kind "UCS", "QUALITY" or "TYPE", then the AI note when
// given (after the user's own text of the comment, in place of an earlier AI note), in one rewrite.
// True when the file was rewritten; `failure`, when given, receives the reason of a false result.
// `before`, when given, receives what the write replaced, read under the same lock as the write.
bool setTags(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts,
             const std::optional<WavTagWriter::AINote>& aiNote, std::string* failure = nullptr,
             const WavTagWriter::WriteWatch* watch = nullptr, TagSnapshot* before = nullptr);

// Puts back what `before` holds, in one rewrite of the same kind: each field gets its old value again,
// or goes when the file had none. The rest of the tag is left as it is now. `formatOf`, when given, is
// a path whose extension names the format, for a file whose own name has none (a temporary copy).
// True when the file was rewritten, or when there was nothing to put back.
bool restoreTags(const std::string& path, const TagSnapshot& before, std::string* failure = nullptr,
                 const std::string& formatOf = {});

} // namespace quorvel::FormatTagWriter

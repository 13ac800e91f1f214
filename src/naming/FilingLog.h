#pragma once
// The log of filings, ~/.quorvel/filing-log.jsonl: one JSON object per line, only ever appended to.
// A filing line says where a file was and where it went, with what the filing's tag write replaced
// and what identifies the filed file; a retagged line says what identifies that file after a tag
// write of ours (a rating, say) that found it as the filing left it; an undo-started line says that
// an undo of a filing is under way and what it is about to put back; an undo line names a filing that
// was taken back. The file is owner-only (0600), and every line goes in with one write on a
// descriptor opened with O_APPEND, so lines of concurrent filings never interleave.
//
//   {"id":"…","time":"2026-12-16T17:40:02.123Z","old_path":"…","new_path":"…",
//    "bext_description":"…","ixml_note":"…","ixml_chunk":false,
//    "format_tags":{"UCS":null,"QUALITY":"GOOD","COMMENT":"…"},
//    "file":{"device":…,"inode":…,"size":…,"mtime_ns":…,"tags_hash":"…"}}
//   {"time":"…","retagged":"<id of the filing>","file":{…}}
//   {"time":"…","undo_started":"<id of the filing>","source":{…},"placed":{…}}
//   {"time":"…","undo":"<id of the filing>"}
//
// Byte texts (paths, the Description, the note, a whole iXML chunk) are JSON strings when they are
// valid UTF-8, else {"base64":"…"} of their exact bytes. bext_description is present when the filing
// wrote the Description (null: the file had no bext chunk); ixml_note when it wrote the note (null:
// the document had no NOTE element); ixml_chunk with it when the file had no iXML chunk (false) or
// one that was not a well-formed document (its bytes). format_tags is present when the filing wrote
// the tags of an MP3, FLAC, M4A, Ogg or Opus file: each field it set with its value before (null:
// the file had none). "file" (absent in lines of earlier versions)
// is the filed file as the filing left it, and the "file" of the last retagged line after it the file
// as our last tag write left it; "source" and "placed" of an undo-started line are the file the undo
// takes back and the copy with the old metadata it puts at the old path.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wavmeta/FormatTagWriter.h"
#include "wavmeta/WavTagWriter.h"

namespace quorvel::FilingLog {

// What tells one file from another at a path: where it lives, its size and last change, and for a
// file whose tags a filing wrote a hash of where those tags live (a WAV file's bext and iXML chunks,
// the values of our fields in another format's tag), which an in-place edit that restores the time
// of change still alters.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtimeNs = 0; // nanoseconds since the epoch
    std::optional<uint64_t> tagsHash; // FNV-1a, 64 bits
    bool operator==(const Identity&) const = default;
};

struct Entry {
    std::string id;   // unique per filing
    std::string time; // ISO 8601, UTC
    std::string oldPath;
    std::string newPath;
    std::optional<WavTagWriter::TagSnapshot> tags; // absent when no tag was written into a WAV file
    // Absent when no tag was written into a file of another format (MP3, FLAC, M4A, Ogg, Opus).
    std::optional<FormatTagWriter::TagSnapshot> formatTags;
    // The filed file as the filing left it, or as the last tag write of ours since left it (set by
    // latest() from the last retagged line); absent in lines of earlier versions.
    std::optional<Identity> identity;

    // What the lines after the filing say of it (set by latest()).
    bool undone = false; // an undo line names it
    // From the last undo-started line when no undo line follows it: the file that undo took back, and
    // the copy with the old metadata that it was putting at the old path.
    std::optional<Identity> undoSource;
    std::optional<Identity> undoPlaced;
};

// The longest line the log holds: a filing line with an 8 MB note whose every byte is escaped stays
// below it. Longer lines are never written, and passed over unread by latest().
inline constexpr size_t maxLineBytes = 64u << 20;

// ~/.quorvel/filing-log.jsonl
std::string path();

// The JSON line of a filing (without the line break), and back; absent for a line that is not a filing.
std::string lineOf(const Entry& entry);
std::optional<Entry> filingOf(std::string_view line);

// Appends a filing line, giving the entry a fresh id and the current time first. The log's folder
// is created owner-only when missing. False with the reason when the line could not be written.
bool appendFiling(Entry& entry, std::string* failure = nullptr);
// Appends the line that says an undo of filing `id` is under way: it takes back the file `source`
// and puts the copy `placed` at the old path.
bool appendUndoStarted(const std::string& id, const Identity& source, const Identity& placed,
                       std::string* failure = nullptr);
// Appends the line that says our tag write left the file of filing `id` as `file`.
bool appendRetagged(const std::string& id, const Identity& file, std::string* failure = nullptr);
// Appends the line that marks filing `id` as undone.
bool appendUndo(const std::string& id, std::string* failure = nullptr);

// The latest filing for which `wanted` answers true (the last filing when `wanted` is empty), with
// what the lines after it say of it; absent when there is none or no log. The log is read from its
// end, one line at a time, so time and memory do not grow with the part of the log before the
// filing; lines that do not read as filings, retags or undos (a line cut short by a crash, a line
// longer than maxLineBytes) are passed over. `fileName`, when given, is the name the wanted filing's new path
// ends in: a line that does not hold it as the log writes it is passed over without being parsed, so
// that looking for a file that was never filed costs little even in a long log.
std::optional<Entry> latest(const std::function<bool(const Entry&)>& wanted = {}, const std::string& fileName = {});

// The current time in the form of the log's "time".
std::string timestamp();

} // namespace quorvel::FilingLog

#pragma once
// The log of filings, ~/.quorvel/filing-log.jsonl: one JSON object per line, only ever appended to.
// A filing line says where a file was and where it went, with what the filing's tag write replaced;
// an undo line names a filing that was taken back. The file is owner-only (0600), and every line
// goes in with one write on a descriptor opened with O_APPEND, so lines of concurrent filings never
// interleave.
//
//   {"id":"…","time":"2026-12-16T17:40:02.123Z","old_path":"…","new_path":"…",
//    "bext_description":"…","ixml_note":"…","ixml_chunk":false}
//   {"time":"…","undo":"<id of the filing>"}
//
// Byte texts (paths, the Description, the note, a whole iXML chunk) are JSON strings when they are
// valid UTF-8, else {"base64":"…"} of their exact bytes. bext_description is present when the filing
// wrote the Description (null: the file had no bext chunk); ixml_note when it wrote the note (null:
// the document had no NOTE element); ixml_chunk with it when the file had no iXML chunk (false) or
// one that was not a well-formed document (its bytes).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wavmeta/WavTagWriter.h"

namespace quorvel::FilingLog {

struct Entry {
    std::string id;   // unique per filing
    std::string time; // ISO 8601, UTC
    std::string oldPath;
    std::string newPath;
    std::optional<WavTagWriter::TagSnapshot> tags; // absent when no tag was written (not a WAV file)
    bool undone = false; // an undo line names it (set by read())
};

// ~/.quorvel/filing-log.jsonl
std::string path();

// The JSON line of a filing (without the line break), and back; absent for a line that is not a filing.
std::string lineOf(const Entry& entry);
std::optional<Entry> filingOf(std::string_view line);

// Appends a filing line, giving the entry a fresh id and the current time first. The log's folder
// is created owner-only when missing. False with the reason when the line could not be written.
bool appendFiling(Entry& entry, std::string* failure = nullptr);
// Appends the line that marks filing `id` as undone.
bool appendUndo(const std::string& id, std::string* failure = nullptr);

// The filings of the log in the order they were made, each marked when it was undone. Lines that
// do not read as filings or undos (a line cut short by a crash) are passed over. Empty when there
// is no log.
std::vector<Entry> read();

// The current time in the form of the log's "time".
std::string timestamp();

} // namespace quorvel::FilingLog

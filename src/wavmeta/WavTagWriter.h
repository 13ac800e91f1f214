#pragma once
// Writes the system's own tags into a WAV file: UCS, QUALITY and TYPE parts of the bext Description,
// and the AI note inside the iXML NOTE element, in the texts that FileTags reads back. Every write is
// a chunk rewrite (RIFF::rewrite): the file is untouched unless the rewritten copy takes its place.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "wavmeta/BextData.h"
#include "wavmeta/ByteOrder.h"

namespace quorvel::WavTagWriter {

// Looks on at one tag write, for a caller that keeps a record of the file: `locked` is called once
// the file is locked for the write and before anything of it is read, with the path of the file
// locked (its links followed) and the lock's descriptor; `replaced` once the rewritten file has taken
// its place, with a descriptor of it, while it is still locked. `replaced` is not called when nothing
// was written. Either may be empty.
struct WriteWatch {
    std::function<void(const std::string& target, int fd)> locked;
    std::function<void(int fd)> replaced;
};

// Largest bext or iXML chunk read for editing; a larger one is treated as missing and replaced.
inline constexpr uint64_t chunkReadLimit = 8'000'000;

// Sets the part `kind` ("UCS", "QUALITY" or "TYPE") of the bext Description to `value`, keeping every
// other part and every other byte of the record; adds a bext record when there is none. True when
// the file was rewritten. `failure`, when given, receives the reason of a false result.
bool setTag(const std::string& path, const std::string& kind, const std::string& value,
            std::string* failure = nullptr, const WriteWatch* watch = nullptr);

// Writes the AI note ("[Quorvel AI] description — Keywords: a, b") into the root-level iXML NOTE,
// after any text of the user's own and in place of an earlier AI note; the rest of the document is
// kept as written. True when the file was rewritten.
bool setAINote(const std::string& path, const std::string& description, const std::vector<std::string>& keywords,
               std::string* failure = nullptr, const WriteWatch* watch = nullptr);

// Several writes in one rewrite, so that they reach the file together or not at all: the parts
// (kind, value) in this order, as setTag writes each, then the AI note when `aiNote` is given
// (description and keywords), as setAINote writes it.
struct AINote {
    std::string description;
    std::vector<std::string> keywords;
};

// What a tag write replaces, as it was stored before, so that it can be put back exactly. Only what
// the write changed is kept: the Description when parts were written, the note when an AI note was.
struct TagSnapshot {
    bool descriptionWritten = false;
    // The bext Description field's bytes, without the zeros that pad it; absent: the file had no bext chunk.
    std::optional<std::string> description;
    bool noteWritten = false;
    bool hadIXML = false; // the file had an iXML chunk
    // The content of the root-level NOTE element as written in the document (text with its references
    // as they stand, CDATA sections, comments); absent: there was no NOTE element.
    std::optional<std::string> note;
    // The whole iXML chunk, when it was not a well-formed document (the note write replaces such a
    // document by a new one).
    std::optional<std::string> unreadableIXML;
};

// `before`, when given, receives what the write replaced, read under the same lock as the write.
bool setTags(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts,
             const std::optional<AINote>& aiNote, std::string* failure = nullptr, TagSnapshot* before = nullptr,
             const WriteWatch* watch = nullptr);

// Puts back what `before` holds, in one rewrite: the Description bytes (a bext chunk that the write
// added goes again unless it holds more than a Description by now) and the NOTE element (removed when
// there was none; an iXML chunk that the write added goes again when nothing else was added to it
// since). True when the file was rewritten.
bool restoreTags(const std::string& path, const TagSnapshot& before, std::string* failure = nullptr);

// Writes the five loudness fields of the bext record, raising its version to 2 when it was lower and
// keeping every other byte; adds a record (version 2, the fields set, nothing else) when there is
// none. `measure` runs once the file is locked for the rewrite, so the figures written are those of
// the audio the file holds; it returns them, or absent with the reason, and then nothing is written.
using LoudnessMeasure = std::function<std::optional<BextData::Loudness>(std::string* failure)>;
bool setLoudness(const std::string& path, const LoudnessMeasure& measure, std::string* failure = nullptr,
                 const WriteWatch* watch = nullptr);

// The steps of the two writes without the file, for tests and fuzzing.

// A Description with every part of `kind` removed and kind:value appended as the last part.
std::string descriptionWithTag(const std::string& description, const std::string& kind, const std::string& value);
// The NOTE text: the user's text before any earlier AI note, then the new AI note.
std::string noteWithAINote(const std::string& existingNote, const std::string& description,
                           const std::vector<std::string>& keywords);
// The iXML chunk data with the AI note written; `ixml` is the chunk as stored (absent when there is
// none). A document that is not well-formed XML is replaced by a new one holding only the note.
// Absent when the result would not be well-formed (never written).
std::optional<Bytes> ixmlWithAINote(const std::optional<Bytes>& ixml, const std::string& description,
                                    const std::vector<std::string>& keywords);
// True when `bytes` form a well-formed XML document (as a strict reader sees it).
bool isWellFormedXML(std::span<const uint8_t> bytes);

} // namespace quorvel::WavTagWriter

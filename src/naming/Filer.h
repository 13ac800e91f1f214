#pragma once
// Files one sound into the user's library: library root / CATEGORY / Subcategory / UCS name + "_" +
// creator ID (numbered on collision), then writes the UCS name, rating, content type and AI note into
// WAV/BWF files.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "naming/UCSSuggestion.h"
#include "wavmeta/WavTagWriter.h"

namespace quorvel::Filer {

// A filing failure; the message is shown to the user unchanged (after the caller's prefix).
struct FilingError {
    std::string message;
};

// Moves the file at path (through a symbolic link: the file it points to) into the library under the
// candidate's name and tags it, all tags in one rewrite. Returns the new path, or the error of
// creating the folder, moving the file or writing its tags; in every error case the file is back
// where it was, as it was. Synchronous.
// Every filing is logged (FilingLog) with what its tag write replaced, so that undo() can take it
// back. A filing whose log line could not be written still stands; logProblem, when given, then
// receives the reason.
std::variant<std::string, FilingError> file(const std::string& path, const UCSCandidate& candidate,
                                            const std::optional<UCSSuggestionResult>& suggestion,
                                            const std::optional<std::string>& quality, bool keepOriginalName,
                                            std::string* logProblem = nullptr);

// Where file() would put the file at `path` under the candidate's name now (the first free name,
// numbered as file() numbers it), without creating or moving anything.
std::string plannedPath(const std::string& path, const UCSCandidate& candidate, bool keepOriginalName);

// A filing taken back: the file went from `from` (where the filing put it) back to `to`.
struct Undone {
    std::string from;
    std::string to;
};

// Takes back a logged filing: the last one, or the latest whose new path is newPath. It acts only when
// that path still holds the file the filing left there (a regular file, not a link or a folder, with
// the identity the log recorded); otherwise, and when the old path is taken by another file, it
// refuses and changes nothing, and the filing stays undoable. The file goes back to its old path,
// never over another file (a missing old folder is made again), with the Description and note that
// the filing replaced put back exactly: a copy with the old metadata is prepared beside the old path
// (a second name for the file on one file system), logged as an undo under way, put in place, and
// only then is the filed file removed. Every step leaves either the file as filed or the copy in
// place, so an undo stopped at any point (a kill, a power cut) is finished by the next one. The log
// then marks the filing as undone, and a second undo of it is refused. logProblem as for file().
std::variant<Undone, FilingError> undo(const std::optional<std::string>& newPath, std::string* logProblem = nullptr);

// Keeps a filing undoable across a tag write of ours to its file (a rating in the bubble, `tag`):
// given to the write, the watch checks under the write's lock whether the file is still the one the
// latest filing of that path left there (or our last such write since), and if so logs, once the
// rewritten file is in place and still locked, what identifies it now. Undo then takes the file back
// with the tags from before the filing, so what the write changed is taken back too. A file changed
// by anyone else since stays refused. logProblem, when given, must outlive the watch's use and
// receives the reason when the line could not be logged.
WavTagWriter::WriteWatch keepFilingUndoable(std::string* logProblem = nullptr);

// The filing that undo() without a path would take back; absent when there is none or it was
// undone already.
std::optional<std::string> lastUndoablePath();

// A text as a safe file or folder name: only letters, marks and digits of any script, "_", "-" and
// the space are kept (so "." and "/" never survive), then blanks are trimmed and the remaining spaces
// become "-". Letter case is unchanged. Invalid UTF-8 is dropped.
std::string sanitize(std::string_view s);

// Moves from → to without ever replacing an existing file. Within one file system it is a rename;
// across file systems the data is copied to a temporary sibling of `to`, flushed, put in place, and
// only then is `from` removed, so a failure leaves `from` intact and no partial `to`.
// forceCopy takes the copying road on one file system too (for tests).
// The copy is made under a hidden temporary name of ours (moveTempPrefix), which the next filing or
// undo in that folder removes when a killed process left it behind.
enum class MoveResult { moved, targetExists, failed };
MoveResult moveNoReplace(const std::string& from, const std::string& to, std::string& error, bool forceCopy = false);

// Seams for tests, off unless a test sets them: copyAlways sends every move and undo down the copying
// road (as across file systems); atStep, when set, is called with the name of each step of an undo
// ("staged", "restored", "logged", "placed", "removed") and of a copy ("copying": part of the data
// written), so that a test can end the process there as a kill would.
namespace seams {
inline bool copyAlways = false;
inline std::function<void(std::string_view step)> atStep;
} // namespace seams

} // namespace quorvel::Filer

#pragma once
// Files one sound into the user's library: library root / CATEGORY / Subcategory / UCS name + "_" +
// creator ID (numbered on collision), then writes the UCS name, rating, content type and AI note into
// WAV/BWF files.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "naming/UCSSuggestion.h"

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

// Takes back a logged filing: the last one, or the latest whose new path is newPath. The file moves
// back to its old path, never over another file and as safely as filing moves it (a missing old
// folder is made again), then the Description and note that the filing replaced are put back
// exactly; when that fails the file returns to where the filing put it. The log then marks the
// filing as undone, and a second undo of it is refused. logProblem as for file().
std::variant<Undone, FilingError> undo(const std::optional<std::string>& newPath, std::string* logProblem = nullptr);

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
enum class MoveResult { moved, targetExists, failed };
MoveResult moveNoReplace(const std::string& from, const std::string& to, std::string& error, bool forceCopy = false);

} // namespace quorvel::Filer

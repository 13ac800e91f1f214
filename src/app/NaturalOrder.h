#pragma once
// The order in which a file manager lists a folder by name, and the audio file before or after a
// given one in it: what the arrow keys of the bubble walk through.

#include <QString>
#include <optional>

namespace quorvel::NaturalOrder {

// Negative, zero or positive as `a` sorts before, with or after `b`. Runs of digits compare as
// numbers ("file2" before "file10"); letters compare without regard to case or accents; a dot
// sorts before a number and a number before any other character ("take.wav", "take1.wav",
// "take_b.wav"). Names equal so far are told apart by fewer leading zeros first ("a1" before "a01"),
// then lower case first, then by their characters, so only equal names compare equal.
int compare(const QString& a, const QString& b);
inline bool less(const QString& a, const QString& b) { return compare(a, b) < 0; }

// The audio file just before (step < 0) or after (step > 0) the file at `path` among the audio
// files of its folder in that order; none at either end, for step 0, or when the folder cannot be
// read. Hidden files, folders and broken links are skipped, as the file manager does not list them;
// the file at `path` itself need not exist any more.
std::optional<QString> neighbour(const QString& path, int step);

} // namespace quorvel::NaturalOrder

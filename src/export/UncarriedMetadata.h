#pragma once
// What a trimmed copy of a file that is not WAVE would lose. Such a copy is written afresh by the
// audio layer, which writes the audio and its description only: the chunks of an AIFF/AIFC or CAF
// file and the metadata blocks of a FLAC file that say more than that (names, annotations, markers,
// instrument data, channel layouts, Vorbis comments, pictures) are not in it. A trim in place, which
// puts the copy in the file's place, is refused while the file holds any of them.

#include <string>
#include <vector>

namespace quorvel::UncarriedMetadata {

// The metadata of the file at path that a copy would not keep, in file order, each named once:
// `"NAME" chunk`, `Vorbis comments`, `picture`, … Empty when there is none, and for files that are
// not AIFF, AIFC, CAF or FLAC by their content.
std::vector<std::string> find(const std::string& path);

} // namespace quorvel::UncarriedMetadata

#pragma once
// One file opened through TagLib on a descriptor of ours, for the tag reader and the tag writer:
// the format is chosen by the extension (for .ogg by the content: Vorbis, Opus or FLAC), never by
// TagLib guessing, and TagLib never opens a path itself.

#include <memory>
#include <optional>
#include <string>

#include <taglib/tfile.h>
#include <taglib/tfilestream.h>

namespace quorvel {

struct TagLibFile {
    // Declared first so that it outlives `file`, which reads and writes through it.
    std::unique_ptr<TagLib::FileStream> stream;
    std::unique_ptr<TagLib::File> file;

    // Opens a duplicate of `fd` (the caller keeps its own), read-only or for writing. Absent with the
    // reason when the extension is not one TagLib reads for us or the content is not of that format.
    static std::unique_ptr<TagLibFile> open(int fd, const std::string& lowerExtension, bool readOnly,
                                            std::string* why);
};

// One of the system's own fields as the tag writer stores it in the file's tag: `kind` "UCS",
// "QUALITY", "TYPE" or "COMMENT" (the comment that holds the AI note). Absent when the field is not
// there or the format takes no tags of ours.
std::optional<std::string> ownField(TagLib::File* file, const std::string& kind);

// The format family of an extension, for choosing the TagLib class; empty when none.
std::string tagFamily(const std::string& lowerExtension);

} // namespace quorvel

#pragma once
// Tags in each format's own containers, read through TagLib: ID3v2 (MP3, and the "id3 " chunk of WAV
// and AIFF), ID3v1, Vorbis comments (FLAC, Ogg Vorbis, Opus, Ogg FLAC), MP4 atoms and RIFF INFO.
// `fields` keeps every text field under the name its format gives it ("TIT2", "TXXX:UCS", "TITLE",
// "\u00A9nam", "----:com.apple.iTunes:UCS", "INAM"); the other members are derived from them in one
// vocabulary for every format, as the bubble and the system's own tags need them.
//
// The file is opened through openRegularFile, so a FIFO or a device is refused before TagLib sees it,
// and read through that descriptor only. What is kept is bounded whatever the file holds: a tag
// of many megabytes or thousands of comments gives at most maxValueBytes per value, maxValuesPerName
// values per name, maxNames names and maxTotalBytes in all; `truncated` then says that some were left out.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wavmeta/FileTags.h"

namespace quorvel {

struct FormatTags {
    static constexpr size_t maxValueBytes = 64 * 1024;
    static constexpr size_t maxValuesPerName = 64;
    static constexpr size_t maxNames = 512;
    static constexpr size_t maxTotalBytes = 1024 * 1024;

    std::map<std::string, std::vector<std::string>> fields;
    bool truncated = false;

    std::optional<std::string> title;
    // The description a sound library wrote (a DESCRIPTION field), else the comment's own text
    // (before any AI note of ours).
    std::optional<std::string> description;
    std::vector<std::string> keywords;
    // Library facts that sound libraries embed, labelled for display ("Library", "Category", …), in a fixed order.
    std::vector<std::pair<std::string, std::string>> vendor;
    // The system's own tags as the tag writer stores them in this format (UCS, QUALITY, TYPE and the
    // AI note in the comment).
    FileTags own;

    bool empty() const { return fields.empty(); }

    // Absent when the file cannot be opened or is not of a format whose tags TagLib reads (chosen by
    // the extension, for .ogg by the content); `why`, when given, then receives the reason.
    static std::optional<FormatTags> read(const std::string& path, std::string* why = nullptr);

    // Whether read() looks into files with this lower-case extension.
    static bool readsExtension(const std::string& lowerExtension);
};

} // namespace quorvel

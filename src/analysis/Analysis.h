#pragma once
// The records that describe one audio file as first seen: file facts, format facts, bext and iXML
// facts, quality flags and an optional per-channel display envelope. Every stored field is optional:
// an absent value means "not determined", never zero or false.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wavmeta/FormatTags.h"

namespace quorvel {

struct FileInfo {
    std::optional<std::string> name;   // last path component
    std::optional<double> size_mb;     // bytes × 2^-20, two decimals
    std::optional<std::string> path;
};

struct AudioInfo {
    std::optional<double> duration_sec;
    std::optional<int64_t> sample_rate;
    std::optional<int64_t> channels;
    std::optional<int64_t> bit_depth;  // absent for compressed formats
    std::optional<std::string> format; // extension in upper case
};

struct BextInfo {
    std::optional<std::string> description;
    std::optional<std::string> originator;
    std::optional<std::string> timecode;
    std::optional<double> loudness_value_lufs;
};

using IxmlTrack = std::map<std::string, std::optional<std::string>>;

struct IxmlInfo {
    std::optional<std::string> scene;
    std::optional<std::string> take;
    std::optional<std::string> note;
    std::optional<std::vector<IxmlTrack>> tracks;
};

struct FlagsInfo {
    std::optional<bool> too_short;
    std::optional<bool> very_short;
    std::optional<bool> possibly_corrupt;
    std::optional<bool> proprietary_metadata;
    std::optional<std::string> proprietary_source;
    std::optional<bool> no_metadata;
    std::optional<bool> missing_timecode;

    // Flags that count as issues: too_short, very_short, possibly_corrupt, proprietary_metadata.
    int64_t activeCount() const;
};

struct WaveformChannel {
    std::optional<std::vector<double>> max; // per-bucket maximum, time order
    std::optional<std::vector<double>> min; // per-bucket minimum, same buckets
};

// A cue point of the file's `cue ` chunk: its position and its "labl" text when it has one.
struct CuePoint {
    double position_sec = 0;
    std::optional<std::string> label;
    bool operator==(const CuePoint&) const = default;
};

struct Analysis {
    std::optional<FileInfo> file;
    std::optional<AudioInfo> audio;
    std::optional<BextInfo> bext;
    std::optional<IxmlInfo> ixmp;
    // Tags in the format's own containers (ID3, Vorbis comments, MP4 atoms, RIFF INFO); absent when
    // the file has none or its format has no such tags.
    std::optional<FormatTags> tags;
    std::optional<FlagsInfo> flags;
    std::optional<std::vector<WaveformChannel>> waveform;
    std::optional<std::vector<CuePoint>> cues; // in time order; absent without a readable cue chunk
};

// The ten lower-case extensions (without dot) for which a file counts as audio.
bool isAudioExtension(std::string_view lowerCasedExtension);

} // namespace quorvel

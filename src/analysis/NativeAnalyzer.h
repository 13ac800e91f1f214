#pragma once
// The first analysis of a file: format facts from the audio file layer plus bext, iXML and the
// system's tags, read from headers and metadata chunks only (no audio samples are decoded).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/Analysis.h"
#include "wavmeta/FileTags.h"

namespace quorvel::NativeAnalyzer {

// Absent when the file cannot be opened as audio.
std::optional<std::pair<Analysis, FileTags>> metadata(const std::string& path);

// The commercial source a file comes from, by the first name of the source table found as whole
// words (case ignored) in the bext originator, else the description, else the file name.
std::optional<std::string> proprietarySource(std::string_view originator, std::string_view description,
                                             std::string_view fileName);

// Whether metadata() reads the system's tags from a file at this path (by its extension): from bext
// and iXML for wav, bwf and bwav, from the format's own tag for those FormatTagWriter writes. A tag
// written into any other file would never be read back.
bool readsTags(const std::string& path);

// Reads the facts of an iXML chunk: root-level SCENE, TAKE, NOTE and every TRACK. Malformed input
// keeps whatever was collected before the parser stopped.
IxmlInfo parseIXML(std::span<const uint8_t> bytes);

// The chunk size limit for bext and iXML reads.
inline constexpr uint64_t metadataChunkLimit = 8'000'000;

} // namespace quorvel::NativeAnalyzer

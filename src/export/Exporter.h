#pragma once
// Cuts a time range of an audio file into a new file and proves the result: the written file is
// re-opened and its length, channel count, sample rate and size compared with what was asked for.
//
// Three ways to cut: MPEG-4 audio by stream copy (no re-encode), MP3 on frame boundaries (no
// re-encode), everything else decoded to 32-bit float and encoded into the target format. WAV-to-WAV
// copies (judged by content, RIFF or RF64) carry every chunk of the source but the audio's own
// (ChunkCarry), with the positions they hold moved to the cut; a copy whose chunks could not be
// carried is a failure. The copy is RF64 only when it needs more than RIFF's 4 GiB.
// Their bext record also says what was done: one Coding History line naming the copy's format and
// the cut range in the source's seconds, and — when the record carried loudness figures (version 2)
// — the figures measured again on the copy. A copy that cannot be measured is a failure too, never
// a copy whose figures describe the longer original.
//
// Nothing is ever written to the source. A copy is written under a hidden name beside the
// destination and given the destination's name only when complete, without replacing anything, so
// that no half-written file ever stands under the destination's name.

#include <functional>
#include <string>
#include <string_view>

#include "export/ExportTypes.h"
#include "platform/AudioFileWriter.h"

namespace quorvel {

class AudioFileReader;

namespace Exporter {

// `export` of the save-copy flow (the word is reserved in C++). start and end are seconds; progress,
// when given, receives fractions 0…1 on the calling thread while a transcode runs.
ExportResult<ExportReport> exportFile(const std::string& source, const std::string& dest, double start, double end,
                                  ExportFormat format, const std::function<void(double)>& progress = {});

// Trims the file where it lies: the trimmed copy is written beside it, verified, and swapped into its
// place only when verification found nothing. On any failure the file is left exactly as it was.
// progress as for exportFile.
ExportResult<ExportReport> trimInPlace(const std::string& path, double start, double end,
                                       const std::function<void(double)>& progress = {});

// Source kind by extension (without the dot), compared in lower case.
SourceKind kind(std::string_view extension);

// The extension (without the dot) of a copy of source in format.
std::string outputExtension(const std::string& source, ExportFormat format);

// path when nothing exists there, else the first free "base-N.ext" for N = 2, 3, … in its folder.
std::string uniquePath(const std::string& path);

// The writer settings of a transcode into format from input (whose kind is srcKind).
WriterSettings settings(ExportFormat format, const AudioFileReader& input, SourceKind srcKind);

// Verification of a written file, as the report states it.
struct Verification {
    double verifiedDuration = 0;
    std::string detail;
    std::vector<std::string> warnings;
};
// expectedSeconds is the cut's length; tolerance the method's; sourceRate/sourceChannels the
// source's; the sample rate is not compared for AAC targets (checkRate false).
Verification verify(const std::string& dest, double expectedSeconds, double tolerance, double sourceRate,
                    int sourceChannels, bool checkRate);

// Why a copy of source in format can't be written under dest's name, or empty: the name must say
// what is written (dest's extension names the container the copy is written in, and a copy of a
// format that can't be written is saved as WAV). The text suggests the extension to use.
std::string destinationProblem(const std::string& source, const std::string& dest, ExportFormat format);

// Why the file can't be trimmed where it lies, or empty: the result would not be in its own format,
// would lack metadata the file holds (UncarriedMetadata), or a chunk of the WAV can't be copied whole.
// A WAV is known by its content, whatever its name.
std::string inPlaceProblem(const std::string& path);

// Text of the trim-in-place refusal for these warnings.
std::string notAppliedMessage(const std::vector<std::string>& warnings);

// Lower-cased extension of a path's last component (without the dot); empty when it has none.
std::string lowerExtension(const std::string& path);

// A random (version 4) UUID in canonical upper-case text: 8-4-4-4-12 hexadecimal digits.
std::string newUUID();

} // namespace Exporter

} // namespace quorvel

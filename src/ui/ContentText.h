#pragma once
// The texts of the bubble's content view and the decisions behind them, as plain functions of the
// analysis records. The view only copies their results into labels.

#include <optional>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "analysis/LoudnessResult.h"
#include "analysis/QualityVerdict.h"
#include "naming/UCSSuggestion.h"
#include "ui/Palette.h"
#include "wavmeta/FileTags.h"

namespace quorvel::ContentText {

struct StyledText {
    std::string text;
    Rgb colour;
    bool operator==(const StyledText&) const = default;
};

inline constexpr const char* loadingText = "Analysing…";
inline constexpr const char* unknownFileName = "Unknown file";

// "%d:%05.2f": whole minutes, then the seconds modulo 60 (75.5 → "1:15.50").
std::string formatDuration(double seconds);

// The file's duration as the view keeps it: 0 when the audio record or its duration is absent.
double contentDuration(const Analysis& analysis);

// File name, or "Unknown file".
std::string title(const Analysis& analysis);

// "48kHz · 24-bit · 2ch · 0:12.340": each part only when its value is present, the duration always,
// in the trim fields' form (TimeText).
std::string formatLine(const Analysis& analysis);

// The bext timecode in cyan, or "No timecode" in grey 0.4 when absent or "00:00:00:00".
StyledText timecodeText(const Analysis& analysis);

// The issue row: "✓ No issues" (green) or "⚠ N issue(s) flagged" (orange). N is the number of "•"
// bullets listed under it: the flags that count as issues ("Very short" or "Short file", "Possibly
// corrupt", "Proprietary source") and the reasons of a verdict other than "good" that no flag
// already names ("• Heavy clipping", "• Mains hum"), so that the row never reads "No issues" beside
// a verdict that names a problem. The flags that do not count (no metadata, no timecode) follow as
// "◦" notes while there is an issue, and are not in N.
struct IssueSummary {
    StyledText label;
    bool showsChevron = false;
    std::string details; // bullets joined with line breaks; empty when nothing is counted
};
// With clipRuns (runs of clipped samples the meter found), a clipping reason of the verdict reads
// "• Clipping — 3 clipped runs".
IssueSummary issueSummary(const std::optional<FlagsInfo>& flags, const std::optional<QualityVerdict>& verdict = std::nullopt,
                          std::optional<int64_t> clipRuns = std::nullopt);

// One bullet per flag that applies, in display order.
std::vector<std::string> issueBullets(const FlagsInfo& flags);

// The note row: the system's tags, else the iXML note, else the bext description, else the title,
// description, keywords and library facts of the format's own tags, else empty.
std::string noteLine(const Analysis& analysis, const std::optional<FileTags>& tags);

// Channels shown: the audio record's count, or 1 when it is absent.
int64_t channelCount(const Analysis& analysis);
// Waveform height: 24 per channel, from 48 to 160.
int waveHeight(const Analysis& analysis);
// iXML track names in track order ("name", else "interleave_index", else "interleave_id"); empty
// without an iXML record or with an empty track list.
std::vector<std::string> trackNames(const Analysis& analysis);
// The default name of channel i in a strip of n channels: L R, L R C LFE Ls Rs, else 1, 2, ….
std::string defaultChannelLabel(int index, int channelCount);
// The row names of a strip: the given name when present and not empty, else the default.
std::vector<std::string> channelLabels(int channelCount, const std::vector<std::string>& names);

// The quality block.
inline constexpr const char* qualityKeys[3] = {"good", "needs_polishing", "unusable"};
inline constexpr const char* qualityTitles[3] = {"Good", "Polish", "Unusable"};
struct QualityDisplay {
    StyledText label;        // "● GOOD  (auto)"; empty text without a verdict
    std::string reason;      // the reasons joined with " · "
    bool buttonsEnabled = false;
    int checkedButton = -1;  // the confirmed rating's button, tinted with ratingColour
};
Rgb ratingColour(const std::string& rating);
QualityDisplay qualityDisplay(const std::optional<QualityVerdict>& verdict, const std::optional<std::string>& confirmed);

// The rating as the quality label names it: "GOOD", "NEEDS POLISH", "UNUSABLE".
std::string ratingWord(const std::string& rating);
// The naming status after a confirmed rating reached the file: "✓ Rated GOOD — tagged in the file",
// with " (bext chunk added)" when the file had no bext chunk before (its first tag).
std::string taggedText(const std::string& rating, bool addedBext);
// Why a rating of the file at `path` is not saved: "Rating not saved: AIFF files can't be tagged
// (WAV, BWF, MP3, FLAC, M4A, Ogg and Opus only)".
std::string untaggableText(const std::string& path);

// "AMB/Forest  AMB_Forest_Birds.wav  87%"
std::string candidateTitle(const UCSCandidate& candidate);

// A failure for a status line that elides in the middle: prefix, then the reason, then what failed.
// The reason is the message's part after its last ": " when that part names no file (no quotes, no
// path); "Couldn't create the folder “/x/AMB”: Permission denied" becomes "Filing failed: Permission
// denied — Couldn't create the folder “/x/AMB”". Other messages follow the prefix as they are.
std::string reasonFirst(const std::string& prefix, const std::string& message);

// The trim status line: grey 0.65 while working (kind 0), green on success (1), red on failure (2).
Rgb trimStatusColour(int kind);
// "Save Copy…" and "Trim Original…" are disabled only while a working status is shown.
bool trimButtonsEnabled(const std::string& text, int kind);
// The range start…end keeps the whole file of `duration` seconds (to the trim fields' millisecond);
// false while the duration is not known.
bool coversWholeFile(double start, double end, double duration);

// "Trim Silence": what happens for a loudness result.
struct SilenceTrim {
    enum class Action { nothing, noSilence, select } action = Action::nothing;
    double start = 0, end = 0;
    StyledText message;
};
inline constexpr const char* noSilenceText = "No silence to trim";
SilenceTrim silenceTrim(const std::optional<LoudnessResult>& loudness, double duration);

// Display gain after one press of "+" (+0.5) or "–" (−0.5), kept within 0.25…6.
inline constexpr double minimumGain = 0.25, maximumGain = 6.0, gainStep = 0.5;
double steppedGain(double gain, double delta);

// The loudest marker as a fraction of the file, or nothing (marker left as it was).
std::optional<double> loudestFraction(const LoudnessResult& loudness);

// The marks drawn as lines on the waveform, in time order: the file's start labelled with its
// timecode ("TC 01:00:00:00", when the bext time reference is set), then the cue points, each with
// its label or "Cue N" (N counting from 1 in time order).
struct WaveMark {
    double seconds = 0;
    std::string label;
    bool operator==(const WaveMark&) const = default;
};
std::vector<WaveMark> waveMarks(const Analysis& analysis);

} // namespace quorvel::ContentText

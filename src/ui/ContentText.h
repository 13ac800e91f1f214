#pragma once
// The texts of the bubble's content view and the decisions behind them, as plain functions of the
// analysis records. The view only copies their results into labels.

#include <optional>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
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

// "48kHz · 24-bit · 2ch · 0:12.34": each part only when its value is present, the duration always.
std::string formatLine(const Analysis& analysis);

// The bext timecode in cyan, or "No timecode" in grey 0.4 when absent or "00:00:00:00".
StyledText timecodeText(const Analysis& analysis);

// The issue row: "✓ No issues" (green) or "⚠ N issue(s) flagged" (orange), from the counted flags.
struct IssueSummary {
    StyledText label;
    bool showsChevron = false;
    std::string details; // bullets joined with line breaks; empty when nothing is counted
};
IssueSummary issueSummary(const std::optional<FlagsInfo>& flags);

// One bullet per flag that applies, in display order.
std::vector<std::string> issueBullets(const FlagsInfo& flags);

// The note row: the system's tags, else the iXML note, else the bext description, else empty.
std::string noteLine(const Analysis& analysis, const std::optional<FileTags>& tags);

} // namespace quorvel::ContentText

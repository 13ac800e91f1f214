#pragma once
// The drawing rules and texts of the loudness panel in its own coordinates: y grows downward from the
// top-left corner. The view paints what these return.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "analysis/LoudnessResult.h"
#include "ui/Geometry.h"
#include "ui/Palette.h"

namespace quorvel::LoudnessDrawing {

inline constexpr double collapsedHeight = 18;
inline constexpr double expandedHeight = 214;
inline constexpr double graphHeight = 44;
inline constexpr double tileHeight = 27;
inline constexpr double tileGap = 3;
inline constexpr double headerHeight = 16;

inline constexpr Rgb gray = Palette::grey(0.5);
inline constexpr Rgb shortTermFill{0.32, 0.45, 0.85, 0.5};
inline constexpr Rgb momentaryColour = Palette::withAlpha(Palette::cyan, 0.85);
inline constexpr Rgb referenceLineColour{1, 1, 1, 0.22};
inline constexpr Rgb playheadColour{1, 1, 1, 0.85};

// "▸ LOUDNESS   -23.0 LUFS · LRA 7.5 · TP -1.0 dBTP"
std::string collapsedLine(const LoudnessResult& r);
// "▾ LOUDNESS · ITU-R BS.1770-4", "▸" when collapsed.
std::string headerText(bool collapsed);
inline constexpr const char* copyText = "⧉ COPY";
// "Measuring loudness…", with " 42%" while a fraction is known.
std::string measuringText(std::optional<double> analysisProgress);

struct Tile {
    std::string title, value, unit;
    Rgb valueColour;
    Rgb fill;
    std::string accessibleName; // "Integrated −23.0 LUFS"
};
std::array<Tile, 8> tiles(const LoudnessResult& r);
RectD tileRect(int i, double width);

struct StyledLine {
    std::string text;
    Rgb colour;
};
// "RMS … dBFS · Crest … dB · DC …% · no clipping" (grey 0.65), or "· N clipped" in red.
StyledLine figuresLine(const LoudnessResult& r);
inline constexpr double figuresY = 137;
// "vs −14 (stream) -2.0 LU   vs −23 (EBU R128) +7.0 LU"; absent without an integrated loudness.
std::optional<std::string> targetsLine(const LoudnessResult& r);
inline constexpr double targetsY = 149;

RectD graphRect(double width, double height);
// Time in seconds and loudness in LUFS to the graph band G of a file of `duration` seconds.
double graphX(double t, double duration, double width);
double graphY(double lufs, const RectD& g);

struct ReferenceLine {
    double y;
    std::string label; // "−14", "−23"
};
std::array<ReferenceLine, 2> referenceLines(const RectD& g);

// Closed outline of the short-term area; empty below two values.
std::vector<PointD> shortTermArea(const LoudnessResult& r, double width, double height);
// The momentary polyline; empty below two values.
std::vector<PointD> momentaryLine(const LoudnessResult& r, double width, double height);
// x of the loudest marker: the middle of the loudest 400 ms window.
double loudestX(const LoudnessResult& r, double width);

// The momentary and short-term maxima as jump points: a small triangle on the graph's bottom edge,
// pointing up, at the start of the loudest window (the time the meter gives), and a text
// "M max -12.3 LUFS at 0:41.2" in the graph's top-right corner (one line each, M first). Only the
// maxima the meter found are marked.
inline constexpr Rgb shortTermMarkColour{0.45, 0.6, 1.0, 1};
inline constexpr double markTextSize = 6.5;
inline constexpr double markLineHeight = 8;
inline constexpr double markHitDistance = 4; // a press this close to a triangle, in its band, jumps
struct MaximumMark {
    double seconds = 0;
    double x = 0;
    std::array<PointD, 3> triangle{};
    std::string text;
    Rgb colour;
    double textY = 0; // top of its text line; the view right-aligns it 3 points inside the graph
};
std::vector<MaximumMark> maximumMarks(const LoudnessResult& r, double width, double height);
// "0:41.2", "1:02:03.4": the times of the marks, to a tenth of a second.
std::string markTime(double seconds);
// The mark a press at p lands on: within markHitDistance of its x and in the bottom 10 points of the
// graph; the nearest one wins.
std::optional<size_t> markAt(const std::vector<MaximumMark>& marks, PointD p, double width, double height);

enum class Press { toggleCollapse, copy, seek, none };
Press pressTarget(PointD p, double width, double height, bool collapsed);
// A drag seeks within the graph grown by 40 left and right and 10 up and down.
bool dragSeeks(PointD p, double width, double height);
double seekFraction(double x, double width);

} // namespace quorvel::LoudnessDrawing

#pragma once
// The drawing rules of the waveform view in its own coordinates: y grows upward from the bottom edge
// and the first channel's lane is at the top. The view converts the result to the toolkit's y-down
// coordinates and paints it unchanged.

#include <array>
#include <optional>
#include <set>
#include <vector>

#include "analysis/Analysis.h"
#include "analysis/LoudnessResult.h"
#include "ui/Geometry.h"
#include "ui/Palette.h"

namespace quorvel::WaveformDrawing {

inline constexpr Rgb background{0, 0, 0, 0.28};
inline constexpr Rgb playedColour = Palette::withAlpha(Palette::cyan, 0.95);
inline constexpr Rgb unplayedColour{0, 0.55, 0.65, 0.5};
inline constexpr Rgb mutedDim{0, 0, 0, 0.65};
inline constexpr Rgb notSoloedDim{0, 0, 0, 0.4};
inline constexpr Rgb trimShade{0, 0, 0, 0.55};
inline constexpr Rgb trimEdge = Palette::withAlpha(Palette::orange, 0.9);
inline constexpr double trimEdgeWidth = 1.5;
inline constexpr Rgb loudestColour = Palette::orange;
inline constexpr Rgb playheadColour{1, 1, 1, 0.8};
inline constexpr double playheadWidth = 1.2;
inline constexpr double envelopeWidth = 1.0;
inline constexpr double spectrogramOpacity = 0.7;
inline constexpr Rgb clipTickColour = Palette::red;
inline constexpr double clipTickHeight = 3;   // at the top and at the bottom of the lane
inline constexpr Rgb cueColour{1, 0.84, 0.04, 0.75}; // amber
inline constexpr double cueWidth = 1.0;
inline constexpr double cueHitDistance = 3;   // a click this close to a cue line lands on the cue

struct Input {
    double width = 0, height = 0;
    const std::vector<WaveformChannel>* channels = nullptr;
    int spectrogramCount = 0;
    double progress = 0;
    double manualGain = 1.0;
    std::optional<double> loudestFraction;
    double trimStart = 0, trimEnd = 1.0;
    const std::set<int>* muted = nullptr;
    const std::set<int>* soloed = nullptr;
    const std::vector<std::vector<ClipRun>>* clipRuns = nullptr; // per channel
    double duration = 0;                  // s shown across the width; no clip ticks when not above 0
    std::optional<int> focused;           // a channel shown alone at the full height
};

// One vertical envelope segment from (x, y1) to (x, y2).
struct Segment {
    double x, y1, y2;
};

struct Lane {
    RectD rect;             // (0, lane bottom, W, u)
    double centre = 0;
    bool drawn = false;     // false: the channel's arrays are missing or empty; nothing else is set
    bool spectrogram = false; // image i is drawn into rect at spectrogramOpacity
    std::vector<Segment> played, unplayed;
    std::optional<Rgb> dim; // fill over the lane
    std::vector<int> clipColumns; // 1-point columns with a clip tick at the lane's top and bottom
};

struct Scene {
    std::vector<Lane> lanes;
    std::vector<RectD> trimShades;
    double trimStartX = 0, trimEndX = 0;           // edge lines from y = 0 to y = H
    std::optional<std::array<PointD, 3>> loudest;  // triangle pointing down from the top edge
    double playheadX = 0;
};

// Lane i of n channels in a view of W × H: 2 points between lanes when n > 1.
RectD laneRect(int i, int channelCount, double width, double height);

Scene scene(const Input& in);

// Lane i as shown: with a focused channel (one of the n) that channel's lane is the whole view and
// the others have no room (an empty rect); otherwise laneRect.
RectD shownLaneRect(int i, int channelCount, std::optional<int> focused, double width, double height);
// The channel whose shown lane holds the height y (y up); absent in a gap or without channels.
std::optional<int> laneAt(double y, int channelCount, std::optional<int> focused, double width, double height);

// The 1-point pixel columns of a view `width` wide showing `duration` seconds that hold clipped
// samples of one channel: each run marks every column it covers, and runs sharing a column give one
// column. Ascending; empty when duration or width is not above 0.
std::vector<int> clipColumns(const std::vector<ClipRun>& runs, double duration, double width);

// The x of a moment `seconds` into a file of `duration` seconds, in a view `width` wide; absent
// outside the file or without a duration.
std::optional<double> timeX(double seconds, double duration, double width);

// The index of the cue whose line (at cueXs[i]) lies nearest to x, within cueHitDistance; absent
// when none does.
std::optional<size_t> cueAt(const std::vector<double>& cueXs, double x);

// "+" at (W − 20, H − 20), "–" at (W − 20, 4), both 16 × 16.
RectD gainUpFrame(double width, double height);
RectD gainDownFrame(double width, double height);

// The fraction a click or drag at p seeks to, or nothing inside a gain button grown by 2 points.
std::optional<double> seekFraction(PointD p, double width, double height);

} // namespace quorvel::WaveformDrawing

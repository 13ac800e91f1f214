#pragma once
// The drawing rules of the waveform view in its own coordinates: y grows upward from the bottom edge
// and the first channel's lane is at the top. The view converts the result to the toolkit's y-down
// coordinates and paints it unchanged.

#include <array>
#include <optional>
#include <set>
#include <vector>

#include "analysis/Analysis.h"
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

// "+" at (W − 20, H − 20), "–" at (W − 20, 4), both 16 × 16.
RectD gainUpFrame(double width, double height);
RectD gainDownFrame(double width, double height);

// The fraction a click or drag at p seeks to, or nothing inside a gain button grown by 2 points.
std::optional<double> seekFraction(PointD p, double width, double height);

} // namespace quorvel::WaveformDrawing

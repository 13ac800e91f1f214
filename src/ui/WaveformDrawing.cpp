/*
 * Turns a view size and per-channel min/max bucket arrays into a Scene of plain geometry: lanes
 * stacked down from the top in y-up coordinates, envelope segments split at the playhead, clip
 * tick columns, trim shades and edges, the loudest-moment marker and the playhead x. The inputs
 * are sanitised first, with non-finite sizes set to 0, progress clamped and gain defaulting to 1.
 * laneAt, cueAt and seekFraction use the same lane and button geometry as the drawing, so clicks
 * land on what is shown.
 */
#include "ui/WaveformDrawing.h"

#include <algorithm>
#include <cmath>

namespace quorvel::WaveformDrawing {

namespace {

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// NaN samples draw on the centre line. Values beyond ±1 are pinned to the lane's 90% amplitude.
double clampUnit(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -1.0, 1.0); }

struct LaneMetrics {
    double unit, gap;
};

// For example, 2 channels in a height of 100 get a gap of 2 and u = (100 − 2) / 2 = 49. With 60
// channels, u = (100 − 118) / 60 is negative, so the gap drops to 0 and u = 100 / 60.
LaneMetrics metrics(int channelCount, double height) {
    // Zero channels are laid out as one lane, which avoids dividing by 0.
    const int lanes = std::max(channelCount, 1);
    double gap = channelCount > 1 ? 2.0 : 0.0;
    double u = (height - (lanes - 1) * gap) / lanes;
    // So many channels that the gaps alone fill the view: the lanes touch instead.
    if (u <= 0) {
        gap = 0;
        u = height / lanes;
    }
    return {std::max(u, 0.0), gap};
}

} // namespace

// Lane 0's top is the view's top edge, and each later lane sits u + gap lower. For 2 lanes in a
// height of 100, lane 0 spans y 51 to 100 and lane 1 spans y 0 to 49.
RectD laneRect(int i, int channelCount, double width, double height) {
    const auto [u, gap] = metrics(channelCount, height);
    const double top = height - i * (u + gap);
    return {0, top - u, width, u};
}

RectD shownLaneRect(int i, int channelCount, std::optional<int> focused, double width, double height) {
    // A focused index outside the channels falls back to the normal stacked layout.
    if (focused && *focused >= 0 && *focused < channelCount)
        return i == *focused ? RectD{0, 0, width, height} : RectD{0, 0, width, 0};
    return laneRect(i, channelCount, width, height);
}

std::optional<int> laneAt(double y, int channelCount, std::optional<int> focused, double width, double height) {
    for (int i = 0; i < channelCount; ++i) {
        const RectD r = shownLaneRect(i, channelCount, focused, width, height);
        // Lanes with no height, the hidden ones under focus, never match. With touching lanes, the
        // shared edge goes to the lower index, the upper lane.
        if (r.height > 0 && y >= r.y && y <= r.top()) return i;
    }
    return std::nullopt;
}

Scene scene(const Input& in) {
    Scene s;
    const double W = std::max(0.0, finiteOr(in.width, 0)), H = std::max(0.0, finiteOr(in.height, 0));
    const int n = in.channels ? int(in.channels->size()) : 0;
    // The same range test as shownLaneRect, so a focus that is ignored there draws every lane
    // here.
    const bool focusing = in.focused && *in.focused >= 0 && *in.focused < n;
    const double progress = std::clamp(finiteOr(in.progress, 0), 0.0, 1.0);
    const double gain = finiteOr(in.manualGain, 1.0);

    s.lanes.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        const WaveformChannel& ch = (*in.channels)[size_t(i)];
        Lane& lane = s.lanes[size_t(i)];
        lane.rect = shownLaneRect(i, n, in.focused, W, H);
        // 0.9 of the half height leaves a 10% margin at full scale. The centre is set before the
        // skips below, so every lane has a rect and a centre even when nothing is drawn.
        const double u = lane.rect.height, half = u / 2, amplitude = 0.9 * half;
        lane.centre = lane.rect.top() - half;
        if (focusing && i != *in.focused) continue; // no room: nothing drawn
        if (!ch.max || !ch.min || ch.max->empty()) continue;
        lane.drawn = true;
        lane.spectrogram = i < in.spectrogramCount;

        const double scale = gain * amplitude;
        const size_t count = ch.max->size();
        // For example, a width of 300 and 600 buckets give a step of 0.5 and a progress of 0.5
        // marks 300 buckets as played.
        const double step = W / double(count);
        const auto played = size_t(progress * double(count));
        // A min array shorter than max leaves the buckets it lacks undrawn.
        const size_t drawable = std::min(count, ch.min->size());
        lane.played.reserve(std::min(played, drawable));
        lane.unplayed.reserve(drawable - std::min(played, drawable));
        for (size_t k = 0; k < drawable; ++k) {
            // y1 comes from the minimum and y2 from the maximum. With y up, positive peaks rise
            // above the centre.
            const Segment seg{double(k) * step, lane.centre + clampUnit((*ch.min)[k]) * scale,
                              lane.centre + clampUnit((*ch.max)[k]) * scale};
            (k < played ? lane.played : lane.unplayed).push_back(seg);
        }
        // A channel without its own entry in clipRuns gets no ticks.
        if (in.clipRuns && size_t(i) < in.clipRuns->size())
            lane.clipColumns = clipColumns((*in.clipRuns)[size_t(i)], in.duration, W);
        // Mute outranks solo. When any channel is soloed, every channel outside the solo set is
        // dimmed.
        if (in.muted && in.muted->count(i)) lane.dim = mutedDim;
        else if (in.soloed && !in.soloed->empty() && !in.soloed->count(i)) lane.dim = notSoloedDim;
    }

    // Trim edges are fractions of the width. Shades appear only more than 0.1% in from an edge, so
    // an untrimmed file gets none.
    const double trimStart = finiteOr(in.trimStart, 0), trimEnd = finiteOr(in.trimEnd, 1);
    if (trimStart > 0.001) s.trimShades.push_back({0, 0, trimStart * W, H});
    if (trimEnd < 0.999) s.trimShades.push_back({trimEnd * W, 0, W - trimEnd * W, H});
    s.trimStartX = trimStart * W;
    s.trimEndX = trimEnd * W;

    if (in.loudestFraction && std::isfinite(*in.loudestFraction)) {
        const double x = W * *in.loudestFraction;
        // The base is 6 points wide on the top edge (y = H in y-up), with the apex 5 points below
        // it.
        s.loudest = std::array<PointD, 3>{PointD{x - 3, H}, PointD{x + 3, H}, PointD{x, H - 5}};
    }
    s.playheadX = W * progress;
    return s;
}

// For example, a width of 100 over 10 s gives 10 columns per second. A run from 1.25 to 1.5 s
// covers 12.5 to 15, which marks columns 12, 13 and 14. A zero-length run at 2 s still marks
// column 20.
std::vector<int> clipColumns(const std::vector<ClipRun>& runs, double duration, double width) {
    std::vector<int> columns;
    if (!(duration > 0) || !(width > 0) || !std::isfinite(duration) || !std::isfinite(width)) return columns;
    // A fractional width keeps its partial last column. For example, a width of 99.5 gives a last
    // column of 99.
    const int last = std::max(0, int(std::ceil(width)) - 1);
    const double perSecond = width / duration;
    for (const ClipRun& run : runs) {
        if (!std::isfinite(run.start) || !std::isfinite(run.end) || run.end < 0 || run.start > duration) continue;
        const double a = std::max(run.start, 0.0) * perSecond, b = std::min(run.end, duration) * perSecond;
        const int first = std::clamp(int(std::floor(a)), 0, last);
        // The end is exclusive: a run ending exactly on a column edge does not reach into it.
        const int end = std::clamp(std::max(int(std::ceil(b)) - 1, first), 0, last);
        // Runs arrive in time order, so a column already marked can only be the last one.
        for (int c = columns.empty() ? first : std::max(first, columns.back() + 1); c <= end; ++c) columns.push_back(c);
    }
    return columns;
}

std::optional<double> timeX(double seconds, double duration, double width) {
    // Both ends of the file are included. A time exactly at `duration` maps to the right edge.
    if (!(duration > 0) || !std::isfinite(seconds) || seconds < 0 || seconds > duration) return std::nullopt;
    return seconds / duration * width;
}

std::optional<size_t> cueAt(const std::vector<double>& cueXs, double x) {
    std::optional<size_t> best;
    for (size_t i = 0; i < cueXs.size(); ++i) {
        const double d = std::fabs(cueXs[i] - x);
        // The strict less-than keeps the earlier cue when two lie equally near.
        if (d <= cueHitDistance && (!best || d < std::fabs(cueXs[*best] - x))) best = i;
    }
    return best;
}

// With y up, "+" sits in the top-right corner and "–" in the bottom-right one.
RectD gainUpFrame(double width, double height) { return {width - 20, height - 20, 16, 16}; }

RectD gainDownFrame(double width, double /*height*/) { return {width - 20, 4, 16, 16}; }

std::optional<double> seekFraction(PointD p, double width, double height) {
    // A press near a gain button belongs to the button, so it does not seek. A view with no width
    // seeks to 0.
    if (gainUpFrame(width, height).grown(2, 2).contains(p) || gainDownFrame(width, height).grown(2, 2).contains(p))
        return std::nullopt;
    if (!(width > 0)) return 0.0;
    return std::clamp(p.x / width, 0.0, 1.0);
}

} // namespace quorvel::WaveformDrawing

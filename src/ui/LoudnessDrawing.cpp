/*
 * Turns a LoudnessResult and the panel's size into texts, colours and shapes in panel points: a
 * header, eight tiles in two columns, a figures line, a targets line, and a graph band on the
 * panel's bottom edge. graphX and graphY are the one mapping every graph shape goes through.
 * pressTarget, markAt, dragSeeks and seekFraction read presses back through the same rectangles.
 * Nothing is kept between calls.
 */
#include "ui/LoudnessDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/LoudnessReport.h"

namespace quorvel::LoudnessDrawing {

namespace {

// A figure as the panel shows it: the report's digits with the minus sign (U+2212) the reference
// lines use, which a screen reader also says as "minus". The copied report keeps the ASCII hyphen.
std::string format(std::optional<double> value, int decimals = 1) {
    std::string text = LoudnessReport::format(value, decimals);
    // Only a leading hyphen is swapped, so -23.0 gets the panel's minus sign while other texts
    // stay as they are.
    if (!text.empty() && text.front() == '-') text.replace(0, 1, "\xE2\x88\x92");
    return text;
}

std::string formatSigned(std::optional<double> value) {
    std::string text = LoudnessReport::formatSigned(value);
    if (!text.empty() && text.front() == '-') text.replace(0, 1, "\xE2\x88\x92");
    return text;
}

} // namespace

std::string collapsedLine(const LoudnessResult& r) {
    return "▸ LOUDNESS   " + format(r.integrated) + " LUFS · LRA " + format(r.lra) + " · TP " + format(r.truePeakDB) +
           " dBTP";
}

std::string headerText(bool collapsed) { return std::string(collapsed ? "▸" : "▾") + " LOUDNESS · ITU-R BS.1770-4"; }

std::string measuringText(std::optional<double> analysisProgress) {
    std::string text = "Measuring loudness…";
    if (analysisProgress) {
        // A NaN or infinite progress reads as 0 %. The fraction is clamped first, so 0.425 shows
        // 42 % and 1.3 shows 100 %.
        const double pct = std::isfinite(*analysisProgress) ? std::clamp(*analysisProgress, 0.0, 1.0) * 100.0 : 0.0;
        text += ' ';
        text += std::to_string(int(pct));
        text += '%';
    }
    return text;
}

std::array<Tile, 8> tiles(const LoudnessResult& r) {
    const Rgb white = Palette::white;
    // Above 0 dBTP is red and above −1 is orange, so −0.4 is orange and −1.0 stays white.
    const Rgb truePeakColour = r.truePeakDB > 0 ? Palette::red : r.truePeakDB > -1 ? Palette::orange : white;
    const Rgb samplePeakColour = r.clippedSamples >= 1 ? Palette::red : white;
    struct Row {
        const char* title;
        const char* spokenTitle;
        std::optional<double> value;
        const char* unit;
        Rgb colour;
    };
    const std::array<Row, 8> rows{{
        {"INTEGRATED", "Integrated", r.integrated, "LUFS", white},
        {"LOUDNESS RANGE", "Loudness range", r.lra, "LU", white},
        {"SHORT-TERM MAX", "Short-term max", r.shortTermMax, "LUFS", white},
        {"MOMENTARY MAX", "Momentary max", r.momentaryMax, "LUFS", white},
        {"TRUE PEAK MAX", "True peak max", r.truePeakDB, "dBTP", truePeakColour},
        {"SAMPLE PEAK", "Sample peak", r.samplePeakDB, "dBFS", samplePeakColour},
        {"DYNAMICS (PSR)", "Dynamics (PSR)", LoudnessReport::psr(r), "dB", white},
        {"AVG. DYNAMICS (PLR)", "Average dynamics (PLR)", LoudnessReport::plr(r), "dB", white},
    }};
    std::array<Tile, 8> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        Tile& t = out[i];
        t.title = row.title;
        t.value = format(row.value);
        t.unit = row.unit;
        t.valueColour = row.colour;
        t.fill = i == 0 ? Palette::withAlpha(Palette::cyan, 0.13) : Rgb{1, 1, 1, 0.06};
        // When the value is the dash, the unit is left out of the spoken name.
        t.accessibleName = std::string(row.spokenTitle) + " " + t.value + (t.value == "—" ? "" : " " + t.unit);
    }
    return out;
}

RectD tileRect(int i, double width) {
    // Two columns share the width less one gap. At width 303 each tile is 150 wide, and tile 3
    // sits at x 153, y 16 + 30 = 46.
    const double tw = (width - tileGap) / 2;
    return {(i % 2) * (tw + tileGap), headerHeight + (i / 2) * (tileHeight + tileGap), tw, tileHeight};
}

StyledLine figuresLine(const LoudnessResult& r) {
    std::string text = "RMS " + format(r.rmsDB) + " dBFS · Crest " + format(LoudnessReport::crest(r)) + " dB · DC " +
                       format(LoudnessReport::dcPercent(r), 2) + "%";
    if (r.clippedSamples < 1) return {text + " · no clipping", Palette::grey(0.65)};
    return {text + " · " + std::to_string(r.clippedSamples) + " clipped", Palette::red};
}

std::optional<std::string> targetsLine(const LoudnessResult& r) {
    // Each offset adds the target's magnitude to the integrated loudness, so −16 LUFS gives −2.0
    // against −14 and +7.0 against −23.
    if (!r.integrated) return std::nullopt;
    return "vs −14 (stream) " + formatSigned(*r.integrated + 14) + " LU   vs −23 (EBU R128) " + formatSigned(*r.integrated + 23) +
           " LU";
}

RectD graphRect(double width, double height) { return {0, height - graphHeight, width, graphHeight}; }

double graphX(double t, double duration, double width) {
    // A non-finite or tiny duration becomes 1 ms, so the division stays finite. With 120 s and
    // width 300, t = 30 s maps to x 75.
    const double D = std::isfinite(duration) ? std::max(0.001, duration) : 0.001;
    return t / D * width;
}

double graphY(double v, const RectD& g) {
    // NaN sits with silence on the bottom edge.
    const double n = !(v > -60) ? 0.0 : (std::min(v, 0.0) + 60) / 60;
    return g.y + g.height - n * graphHeight;
}

std::array<ReferenceLine, 2> referenceLines(const RectD& g) {
    return {ReferenceLine{graphY(-14, g), "−14"}, ReferenceLine{graphY(-23, g), "−23"}};
}

namespace {

// The hop index at which the first value of a series of `window` hops sits.
int firstIndex(const LoudnessResult& r, int window) {
    // A series' first value needs a full window of hops. With 0.1 s hops, short-term (30 hops)
    // starts at 3.0 s, but a 1.25 s file gives floor(12.5) = 12, so 1.2 s. A bad duration or hop
    // falls back to index 1.
    const double k = std::isfinite(r.duration) && r.hopSeconds > 0 ? std::floor(r.duration / r.hopSeconds) : 1;
    return int(std::clamp(k, 1.0, double(window)));
}

double hop(const LoudnessResult& r) { return std::isfinite(r.hopSeconds) && r.hopSeconds > 0 ? r.hopSeconds : 0.1; }

} // namespace

std::vector<PointD> shortTermArea(const LoudnessResult& r, double width, double height) {
    const size_t n = r.shortTerm.size();
    if (n < 2) return {};
    const RectD g = graphRect(width, height);
    const double h = hop(r), bottom = g.y + g.height;
    const int k = firstIndex(r, 30);
    std::vector<PointD> pts;
    pts.reserve(n + 2);
    // The outline opens and closes on the bottom edge under the first and last values, so the fill
    // rests on the band's floor.
    pts.push_back({graphX(k * h, r.duration, width), bottom});
    for (size_t i = 0; i < n; ++i) pts.push_back({graphX(double(i + size_t(k)) * h, r.duration, width), graphY(r.shortTerm[i], g)});
    pts.push_back({graphX(double(n - 1 + size_t(k)) * h, r.duration, width), bottom});
    return pts;
}

std::vector<PointD> momentaryLine(const LoudnessResult& r, double width, double height) {
    const size_t m = r.momentary.size();
    if (m < 2) return {};
    const RectD g = graphRect(width, height);
    const double h = hop(r);
    const int k = firstIndex(r, 4);
    std::vector<PointD> pts;
    pts.reserve(m);
    for (size_t j = 0; j < m; ++j) pts.push_back({graphX(double(j + size_t(k)) * h, r.duration, width), graphY(r.momentary[j], g)});
    return pts;
}

// loudestTime is the start of the loudest 400 ms window, and 0.2 s moves the marker to its middle.
double loudestX(const LoudnessResult& r, double width) { return graphX(r.loudestTime + 0.2, r.duration, width); }

std::string markTime(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Rounding to tenths comes before splitting, so 59.96 s becomes 600 tenths and reads 1:00.0,
    // and 3723.44 s reads 1:02:03.4.
    const auto tenths = int64_t(std::llround(seconds * 10));
    const int64_t s = tenths / 10, h = s / 3600, m = s / 60 % 60;
    char buf[64];
    if (h > 0) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%lld", (long long)h, (long long)m, (long long)(s % 60), (long long)(tenths % 10));
    else std::snprintf(buf, sizeof buf, "%lld:%02lld.%lld", (long long)(s / 60), (long long)(s % 60), (long long)(tenths % 10));
    return buf;
}

std::vector<MaximumMark> maximumMarks(const LoudnessResult& r, double width, double height) {
    std::vector<MaximumMark> marks;
    const RectD g = graphRect(width, height);
    const double bottom = g.y + g.height;
    auto add = [&](const char* name, double lufs, double seconds, Rgb colour) {
        // A non-finite maximum or time adds no mark.
        if (!std::isfinite(lufs) || !std::isfinite(seconds)) return;
        MaximumMark m;
        m.seconds = seconds;
        m.x = graphX(seconds, r.duration, width);
        m.triangle = {PointD{m.x - 3, bottom}, PointD{m.x + 3, bottom}, PointD{m.x, bottom - 5}};
        char value[32];
        std::snprintf(value, sizeof value, "%.1f", lufs);
        m.text = std::string(name) + " max " + value + " LUFS at " + markTime(seconds);
        m.colour = colour;
        // Text lines stack in the order the marks are added. S takes the second line when M exists
        // and the first when it does not.
        m.textY = g.y + 2 + double(marks.size()) * markLineHeight;
        marks.push_back(std::move(m));
    };
    add("M", r.momentaryMax, r.loudestTime, Palette::cyan);
    add("S", r.shortTermMax, r.shortTermMaxTime, shortTermMarkColour);
    return marks;
}

std::optional<size_t> markAt(const std::vector<MaximumMark>& marks, PointD p, double width, double height) {
    const RectD g = graphRect(width, height);
    // Only the bottom 10 points of the graph, where the triangles sit, can hit a mark. On a tie
    // the earlier mark wins, because only a strictly nearer one replaces it.
    if (!(p.y >= g.y + g.height - 10 && p.y <= g.y + g.height)) return std::nullopt;
    std::optional<size_t> best;
    for (size_t i = 0; i < marks.size(); ++i) {
        const double d = std::fabs(marks[i].x - p.x);
        if (d <= markHitDistance && (!best || d < std::fabs(marks[*best].x - p.x))) best = i;
    }
    return best;
}

Press pressTarget(PointD p, double width, double height, bool collapsed) {
    // The header strip left of the copy area toggles even while collapsed. The 2 points between
    // that strip and the copy box fall through to the graph test.
    if (p.y < headerHeight && p.x < width - 46) return Press::toggleCollapse;
    if (collapsed) return Press::none;
    if (RectD{width - 44, 0, 44, headerHeight}.contains(p)) return Press::copy;
    if (graphRect(width, height).contains(p)) return Press::seek;
    return Press::none;
}

bool dragSeeks(PointD p, double width, double height) { return graphRect(width, height).grown(40, 10).contains(p); }

double seekFraction(double x, double width) {
    // A NaN x or a non-positive width seeks to 0. Otherwise x over width is clamped, so a drag 40
    // points past either side lands on 0 or 1.
    if (!(width > 0) || std::isnan(x)) return 0;
    return std::clamp(x / width, 0.0, 1.0);
}

} // namespace quorvel::LoudnessDrawing

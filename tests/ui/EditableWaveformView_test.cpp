// The waveform view: its drawing rules in y-up coordinates, the pixels they give at 1× and 2×, and
// seeking by mouse.

#include <gtest/gtest.h>

#include <QMenu>
#include <QToolButton>
#include <cmath>
#include <limits>

#include "ui/EditableWaveformView.h"
#include "ui/WaveformDrawing.h"
#include "ViewTesting.h"

using namespace quorvel;
using namespace quorvel::test;
using namespace quorvel::WaveformDrawing;

namespace {

// Builds a channel whose buckets all share the same maximum `hi` and minimum `lo`, with the maxima
// listed first. With zero buckets both arrays exist but are empty, which the bad-channel test
// needs.
WaveformChannel flat(size_t buckets, double lo, double hi) {
    return {std::vector<double>(buckets, hi), std::vector<double>(buckets, lo)};
}

// `Input` holds only addresses, so the channels and both sets must stay alive while `scene` runs.
// The defaulted empty sets live until the caller's full expression ends, which covers the
// `scene(in)` call made here.
Scene sceneOf(const std::vector<WaveformChannel>& channels, double W, double H, double progress = 0,
              const std::set<int>& muted = {}, const std::set<int>& soloed = {}) {
    Input in;
    in.width = W;
    in.height = H;
    in.channels = &channels;
    in.progress = progress;
    in.muted = &muted;
    in.soloed = &soloed;
    return scene(in);
}

} // namespace

TEST(WaveformDrawing, LanesSplitTheHeightWithATwoPointGap) {
    // Two lanes in 100 points leave (100 − 2) / 2 = 49 points each. With y up, lane 0 sits at
    // 51…100 and lane 1 at 0…49. A count of zero gives the whole view, like a single lane.
    EXPECT_EQ(laneRect(0, 1, 200, 100), (RectD{0, 0, 200, 100}));
    EXPECT_EQ(laneRect(0, 2, 200, 100), (RectD{0, 51, 200, 49})); // first lane on top (y up)
    EXPECT_EQ(laneRect(1, 2, 200, 100), (RectD{0, 0, 200, 49}));
    EXPECT_EQ(laneRect(0, 0, 200, 100), (RectD{0, 0, 200, 100}));
    // 64 channels in 160 points: the lanes stay inside the view and in order.
    for (int i = 0; i < 64; ++i) {
        // With 64 lanes the gaps alone would take 63 × 2 = 126 of the 160 points, leaving 34 for
        // the lanes. The 1e-9 tolerance allows for rounding in the division.
        const RectD r = laneRect(i, 64, 268, 160);
        EXPECT_GE(r.y, -1e-9);
        EXPECT_LE(r.top(), 160 + 1e-9);
        EXPECT_GT(r.height, 0);
    }
    // So many channels that the gaps alone would fill the view: lanes touch, still inside.
    EXPECT_GE(laneRect(199, 200, 268, 160).y, -1e-9);
}

TEST(WaveformDrawing, SegmentsSplitAtThePlayheadAndClampBeforeScaling) {
    // 100 buckets across 200 points is a step of 2 points per bucket. Progress 0.5 splits them
    // 50/50, so the last played segment is at x 98 and the first unplayed at x 100. A half lane of
    // 50 gives full scale 0.9 × 50 = 45. So 5.0 clamps to 1.0 and lands at 95, −inf clamps to −1
    // and lands at 5, and NaN sits on the centre.
    WaveformChannel ch = flat(100, -0.5, 0.5);
    (*ch.max)[10] = 5.0;   // beyond full scale
    (*ch.min)[10] = -std::numeric_limits<double>::infinity();
    (*ch.max)[11] = std::numeric_limits<double>::quiet_NaN();
    const Scene s = sceneOf({ch}, 200, 100, 0.5);
    ASSERT_EQ(s.lanes.size(), 1u);
    const Lane& lane = s.lanes[0];
    EXPECT_EQ(lane.played.size(), 50u);
    EXPECT_EQ(lane.unplayed.size(), 50u);
    EXPECT_DOUBLE_EQ(lane.played[49].x, 98);
    EXPECT_DOUBLE_EQ(lane.unplayed[0].x, 100);
    EXPECT_DOUBLE_EQ(lane.centre, 50);
    EXPECT_DOUBLE_EQ(lane.played[0].y2, 50 + 0.5 * 45); // amplitude 0.9 × half
    EXPECT_DOUBLE_EQ(lane.played[10].y2, 95);           // 5.0 drawn at 1.0
    EXPECT_DOUBLE_EQ(lane.played[10].y1, 5);
    EXPECT_DOUBLE_EQ(lane.played[11].y2, 50);           // NaN drawn at the centre
}

TEST(WaveformDrawing, BadChannelsLeaveTheirLaneEmpty) {
    WaveformChannel missing;               // no arrays
    WaveformChannel empty = flat(0, 0, 0); // empty arrays
    WaveformChannel shortMin = flat(100, -0.5, 0.5);
    shortMin.min->resize(40);
    // A channel with no arrays and one with empty arrays both stay undrawn. The channel whose min
    // array was cut to 40 draws 40 segments but keeps the 200 / 100 = 2 point step, so bucket 39
    // lands at x 78.
    const Scene s = sceneOf({missing, empty, shortMin}, 200, 100);
    EXPECT_FALSE(s.lanes[0].drawn);
    EXPECT_FALSE(s.lanes[1].drawn);
    EXPECT_TRUE(s.lanes[2].drawn);
    EXPECT_EQ(s.lanes[2].unplayed.size(), 40u); // only the buckets with both values
    EXPECT_DOUBLE_EQ(s.lanes[2].unplayed[39].x, 78); // step still from the max count
}

TEST(WaveformDrawing, DimmingTrimAndMarkers) {
    const std::vector<WaveformChannel> two = {flat(10, -0.1, 0.1), flat(10, -0.1, 0.1)};
    // Returns the dim of lanes 0 and 1 for the given muted and soloed sets. Soloing lane 1 dims
    // lane 0 and leaves lane 1 undimmed. A lane that is both muted and soloed takes the muted dim.
    auto dims = [&](std::set<int> muted, std::set<int> soloed) {
        const Scene s = sceneOf(two, 100, 50, 0, muted, soloed);
        return std::pair{s.lanes[0].dim, s.lanes[1].dim};
    };
    EXPECT_EQ(dims({}, {1}).first, notSoloedDim);
    EXPECT_FALSE(dims({}, {1}).second);
    EXPECT_EQ(dims({1}, {1}).second, mutedDim); // muted wins over soloed
    EXPECT_EQ(mutedDim.a, 0.65);
    EXPECT_EQ(notSoloedDim.a, 0.4);
    EXPECT_FALSE(dims({}, {}).first);

    // This input has no channels, yet trim, loudest and playhead marks are still produced.
    // trimStart 0.0005 is below the 0.001 cut-off, so there is no left shade, but its x is still
    // 0.0005 × 200 = 0.1. trimEnd 0.75 shades from x 150 to the right edge at full height.
    // loudestFraction 0.5 puts the triangle tip at (100, 45) with its base corner 3 points to the
    // left on the top edge. Progress 0.25 puts the playhead at x 50.
    Input in;
    in.width = 200;
    in.height = 50;
    in.trimStart = 0.0005;
    in.trimEnd = 0.75;
    in.loudestFraction = 0.5;
    in.progress = 0.25;
    const Scene s = scene(in);
    ASSERT_EQ(s.trimShades.size(), 1u); // no left shading below 0.001
    EXPECT_EQ(s.trimShades[0], (RectD{150, 0, 50, 50}));
    EXPECT_DOUBLE_EQ(s.trimStartX, 0.1);
    EXPECT_DOUBLE_EQ(s.trimEndX, 150);
    ASSERT_TRUE(s.loudest);
    EXPECT_EQ((*s.loudest)[2], (PointD{100, 45})); // points down from the top edge
    EXPECT_EQ((*s.loudest)[0], (PointD{97, 50}));
    EXPECT_DOUBLE_EQ(s.playheadX, 50);
}

TEST(WaveformDrawing, GainButtonsAreExcludedFromSeeking) {
    const double W = 200, H = 100;
    // Each gain frame is 16 × 16 at x W − 20. With y up, "+" sits at y H − 20 = 80 and "–" at y 4.
    // A point 1 point beyond "+" or 1.5 points below "–" still gives no seek fraction, but x 177
    // seeks. Points beyond either side clamp to 1 and 0.
    EXPECT_EQ(gainUpFrame(W, H), (RectD{180, 80, 16, 16}));
    EXPECT_EQ(gainDownFrame(W, H), (RectD{180, 4, 16, 16}));
    EXPECT_FALSE(seekFraction({179, 85}, W, H)); // 1 point outside "+"
    EXPECT_FALSE(seekFraction({185, 2.5}, W, H)); // just below "–"
    EXPECT_DOUBLE_EQ(*seekFraction({177, 85}, W, H), 177 / W);
    EXPECT_DOUBLE_EQ(*seekFraction({W + 10, 50}, W, H), 1.0);
    EXPECT_DOUBLE_EQ(*seekFraction({-5, 50}, W, H), 0.0);
}

namespace {

// The caller owns the returned view; every test wraps it in a unique_ptr.
EditableWaveformView* makeView(int W, int H) {
    auto* v = new EditableWaveformView;
    v->resize(W, H);
    v->show(); // lays out the gain buttons
    return v;
}

} // namespace

TEST(EditableWaveformView, LanesGapAndPlayedColoursInPixels) {
    std::unique_ptr<EditableWaveformView> v(makeView(200, 100));
    v->channelData = {flat(100, -1, 1), flat(100, -1, 1)};
    v->progress = 0.5;
    // The third argument gives the device pixel ratio, so point p maps to device row 2p. The gap
    // row band of 99…100 device pixels lies within the gap at 49…51 points.
    const QImage img = renderOver(*v, 0, 2.0); // 2×: a 1-point line covers two device pixels exactly
    // Lane 0 spans y 0…49 (toolkit coordinates), the gap 49…51, lane 1 51…100.
    const int gapRow = 50 * 2;
    EXPECT_EQ(countPixels(img, QRect(4, gapRow - 1, 186, 2), [](QColor c) { return c.green() > 20; }), 0) << "gap stays empty";
    const int laneRow = 25 * 2;
    const QColor played = img.pixelColor(40 * 2, laneRow);
    const QColor unplayed = img.pixelColor(150 * 2, laneRow);
    // The played colour is about (·, 0.855, 0.95), and the unplayed colour is scaled by 0.5. x 40
    // falls on a bucket line (the step is 2), while x 41 falls between lines.
    EXPECT_NEAR(played.greenF(), 0.9 * 0.95, 0.02);
    EXPECT_NEAR(played.blueF(), 0.95, 0.02);
    EXPECT_NEAR(unplayed.greenF(), 0.55 * 0.5, 0.02);
    EXPECT_NEAR(unplayed.blueF(), 0.65 * 0.5, 0.02);
    // Between two envelope lines (x = 41 points) only the background shows.
    EXPECT_LT(img.pixelColor(41 * 2, laneRow).green(), 10);
    // The playhead at x = 100 is white.
    EXPECT_GT(img.pixelColor(100 * 2, laneRow).red(), 180);
}

TEST(EditableWaveformView, ValuesBeyondFullScaleDrawAsFullScale) {
    std::unique_ptr<EditableWaveformView> a(makeView(200, 60)), b(makeView(200, 60));
    a->channelData = {flat(50, -1, 1)};
    b->channelData = {flat(50, -7, 7)};
    // ±7 must render exactly like ±1, because values are clamped before scaling.
    EXPECT_EQ(renderOver(*a), renderOver(*b));
    // Full scale is 90 % of the half lane: the rows above and below stay background.
    const QImage img = renderOver(*a);
    // One 60-point lane has a half lane of 30 and full scale at 27 points, so the top 3 points
    // stay background. Rows 0–1 are empty while rows 4–5 are lit.
    EXPECT_EQ(countPixels(img, QRect(2, 0, 176, 2), [](QColor c) { return c.blue() > 20; }), 0);
    EXPECT_GT(countPixels(img, QRect(0, 4, 180, 2), [](QColor c) { return c.blue() > 20; }), 40);
    // At the highest display gain the envelope stays inside its lane.
    a->channelData = {flat(50, -1, 1), flat(50, -1, 1)};
    // Two lanes in 60 points leave a gap at rows 29…31. Even at a manual gain of 6 no envelope
    // pixel reaches rows 29–30.
    a->manualGain = 6;
    const QImage loud = renderOver(*a);
    EXPECT_EQ(countPixels(loud, QRect(2, 29, 176, 2), [](QColor c) { return c.blue() > 20; }), 0);
}

TEST(EditableWaveformView, DimmingTrimShadingEdgesAndLoudestMarker) {
    std::unique_ptr<EditableWaveformView> v(makeView(200, 100));
    v->channelData = {flat(10, 0, 0), flat(10, 0, 0)}; // silent: lanes show their ground only
    v->soloedChannels = {1};
    const int ground = 200;
    // The expected lane ground is the rendered ground scaled by 0.72. The checks below compare
    // against it after black overlays: 0.4 leaves 0.6, 0.65 leaves 0.35, and the 0.55 trim shade
    // leaves 0.45.
    const double bg = ground * 0.72;
    QImage img = renderOver(*v, ground);
    // Toolkit y points down, so y 20 is lane 0 (on top) and y 80 is lane 1.
    EXPECT_NEAR(img.pixelColor(60, 20).red(), bg * 0.6, 2) << "not soloed: black at 0.4";
    EXPECT_NEAR(img.pixelColor(60, 80).red(), bg, 2);
    v->mutedChannels = {1};
    img = renderOver(*v, ground);
    EXPECT_NEAR(img.pixelColor(60, 80).red(), bg * 0.35, 2) << "muted: black at 0.65";

    v->soloedChannels.clear();
    v->mutedChannels.clear();
    v->trimStart = 0.25;
    v->trimEnd = 0.75;
    v->loudestFraction = 0.6;
    // Trim 0.25 and 0.75 put the orange edge lines at x 50 and x 150; loudest 0.6 puts the
    // triangle at x 120. The triangle touches the top rows but not y 8, matching its 5-point
    // height.
    img = renderOver(*v, ground);
    EXPECT_NEAR(img.pixelColor(20, 20).red(), bg * 0.45, 2) << "left shading";
    EXPECT_NEAR(img.pixelColor(180, 20).red(), bg * 0.45, 2) << "right shading";
    EXPECT_NEAR(img.pixelColor(100, 20).red(), bg, 2);
    auto orange = [](QColor c) { return c.red() > 200 && c.green() > 90 && c.green() < 150 && c.blue() < 110; };
    EXPECT_GT(countPixels(img, QRect(49, 10, 2, 80), orange), 60) << "left edge line";
    EXPECT_GT(countPixels(img, QRect(149, 10, 2, 80), orange), 60) << "right edge line";
    EXPECT_TRUE(orange(img.pixelColor(120, 1))) << "loudest triangle at the top";
    EXPECT_FALSE(orange(img.pixelColor(120, 8)));
}

TEST(EditableWaveformView, ClicksAndDragsSeekOutsideTheGainButtons) {
    IsolatedSettings settings;
    std::unique_ptr<EditableWaveformView> v(makeView(200, 100));
    std::vector<double> seeks;
    int up = 0, down = 0;
    v->onSeek = [&](double f) { seeks.push_back(f); };
    v->onGainIncrease = [&] { ++up; };
    v->onGainDecrease = [&] { ++down; };
    // The press at x 50 seeks to 0.25, the drags seek to 1.0 and 0.0 after clamping, and the
    // release adds no further seek.
    press(v.get(), {50, 50});
    dragTo(v.get(), {210, 50});
    dragTo(v.get(), {-5, 50});
    release(v.get(), {-5, 50});
    EXPECT_EQ(seeks, (std::vector<double>{0.25, 1.0, 0.0}));
    seeks.clear();
    // This is toolkit (y-down) coordinates: "+" at y 80 with y up sits at 100 − 80 − 16 = 4.
    click(v.get(), {179, 10}); // 1 point left of "+", which sits at (180, 4) in toolkit coordinates
    EXPECT_TRUE(seeks.empty());
    click(v->gainUpButton);
    click(v->gainDownButton);
    click(v->gainDownButton);
    EXPECT_EQ(up, 1);
    EXPECT_EQ(down, 2);
    // Button geometry is in toolkit coordinates, so "+" is at the top and "–" at the bottom.
    EXPECT_EQ(v->gainUpButton->geometry(), QRect(180, 4, 16, 16));
    EXPECT_EQ(v->gainDownButton->geometry(), QRect(180, 80, 16, 16));
}

TEST(EditableWaveformView, LaterDataReplacesWhatWasDrawn) {
    // The lanes are kept between repaints; every kind of new data must still reach the screen.
    std::unique_ptr<EditableWaveformView> v(makeView(200, 60));
    // Each step changes one input (spectrogram, envelope, gain, mute, size) and expects a
    // different image, so each kind of change must invalidate the kept lanes.
    v->channelData = {flat(50, 0, 0)};
    const QImage silent = renderOver(*v);
    QImage red(200, 60, QImage::Format_RGBA8888);
    red.fill(Qt::red);
    v->spectrogramImages = {red};
    const QImage withImage = renderOver(*v);
    EXPECT_GT(withImage.pixelColor(100, 50).red(), 120) << "spectrogram at opacity 0.7";
    EXPECT_NE(silent, withImage);
    v->channelData = {flat(50, -1, 1)};
    EXPECT_NE(renderOver(*v), withImage) << "new envelope";
    const QImage full = renderOver(*v);
    v->manualGain = 0.25;
    EXPECT_NE(renderOver(*v), full) << "new gain";
    v->mutedChannels = {0};
    const QImage muted = renderOver(*v);
    EXPECT_LT(muted.pixelColor(100, 50).red(), withImage.pixelColor(100, 50).red());
    v->resize(120, 60);
    EXPECT_EQ(renderOver(*v).width(), 120);
}

// ---- Clip ticks and cue lines ------------------------------------------------------------------------

TEST(WaveformDrawing, ClipRunsBecomeOneTickPerPixelColumn) {
    // A 10 s file across 100 points: a point is 0.1 s.
    struct Case {
        const char* what;
        std::vector<ClipRun> runs;
        std::vector<int> columns;
    };
    const std::vector<Case> cases{
        {"one short run", {{2.01, 2.02}}, {20}},
        {"runs sharing a column merge", {{2.01, 2.02}, {2.05, 2.06}, {2.08, 2.09}}, {20}},
        {"neighbouring columns stay apart", {{2.05, 2.06}, {2.15, 2.16}}, {20, 21}},
        {"a long run marks every column it covers", {{3.05, 3.35}}, {30, 31, 32, 33}},
        {"an end on a column edge does not reach into it", {{4.0, 4.2}}, {40, 41}},
        {"the last sample sits in the last column", {{9.999, 10.0}}, {99}},
        {"a run past the end is clamped or dropped", {{9.95, 11}, {12, 13}}, {99}},
        {"a run overlapping the previous run's last column", {{5.0, 5.25}, {5.28, 5.29}, {5.31, 5.32}}, {50, 51, 52, 53}},
        {"no runs", {}, {}},
    };
    // Columns are floor(t × 100 / 10). An end exactly on a column edge (4.2 → 42) is excluded, and
    // runs past the end clamp to column 99 or are dropped. The result is sorted with one entry per
    // column: 5.28 merges into column 52 from the previous run, and 5.31 adds 53.
    for (const Case& c : cases) EXPECT_EQ(clipColumns(c.runs, 10, 100), c.columns) << c.what;
    EXPECT_TRUE(clipColumns({{1, 2}}, 0, 100).empty()) << "no duration";
    EXPECT_TRUE(clipColumns({{1, 2}}, 10, 0).empty()) << "no width";
    // The run with a NaN start is dropped, and 1…1.05 s gives column 10.
    EXPECT_EQ(clipColumns({{std::nan(""), 1}, {1, 1.05}}, 10, 100), (std::vector<int>{10}));

    // Ten thousand runs in a 300-point view give at most 300 ticks per lane.
    std::vector<ClipRun> many;
    for (int i = 0; i < 10000; ++i) many.push_back({i * 0.001, i * 0.001 + 0.0002});
    // Across 10 s every one of the 300 columns holds at least one run, and merging yields exactly
    // one tick per column.
    EXPECT_EQ(clipColumns(many, 10, 300).size(), 300u);
}

TEST(WaveformDrawing, CuePositionsAndHits) {
    struct Case {
        double seconds;
        std::optional<double> x;
    };
    // timeX is seconds / duration × width, and gives nothing outside 0…duration or when the
    // duration is zero.
    for (const Case& c : std::vector<Case>{{0, 0}, {2.5, 50}, {10, 200}, {-0.1, std::nullopt}, {10.5, std::nullopt}})
        EXPECT_EQ(timeX(c.seconds, 10, 200), c.x) << c.seconds;
    EXPECT_EQ(timeX(1, 0, 200), std::nullopt);
    const std::vector<double> xs{50, 54, 120};
    // cueAt picks the nearest x within 3 points. 117 is exactly 3 from 120 and hits, while 116.9
    // is 3.1 away and misses. 52.5 is 2.5 from 50 but 1.5 from 54, so index 1 wins.
    EXPECT_EQ(cueAt(xs, 50), 0u);
    EXPECT_EQ(cueAt(xs, 52.5), 1u) << "nearest of two";
    EXPECT_EQ(cueAt(xs, 117), 2u);
    EXPECT_EQ(cueAt(xs, 116.9), std::nullopt);
    EXPECT_EQ(cueAt({}, 0), std::nullopt);
}

TEST(EditableWaveformView, ClipTicksAndCueLinesInPixels) {
    for (double dpr : {1.0, 2.0}) {
        std::unique_ptr<EditableWaveformView> v(makeView(200, 100));
        v->channelData = {flat(100, 0, 0), flat(100, 0, 0)}; // silent: only the marks show
        // Lane 0: a run at 2.0 s (x 40); lane 1: a run at 7.5 s (x 150). Cue at 5 s (x 100).
        v->setMarkers({{{2.0, 2.01}}, {{7.5, 7.51}}}, {{5.0, QStringLiteral("Bang")}}, 10);
        const QImage img = renderOver(*v, 0, dpr);
        auto red = [](QColor c) { return c.red() > 200 && c.green() < 90 && c.blue() < 130; };
        auto amber = [](QColor c) { return c.red() > 150 && c.green() > 110 && c.blue() < 40; };
        auto px = [&](double x, double y) { return img.pixelColor(int(x * dpr), int(y * dpr)); };
        // Lane 0 spans y 0…49 in toolkit coordinates, lane 1 51…100.
        EXPECT_TRUE(red(px(40.5, 0.5))) << dpr << " top tick of lane 0";
        EXPECT_TRUE(red(px(40.5, 48.5))) << dpr << " bottom tick of lane 0";
        EXPECT_FALSE(red(px(40.5, 25))) << dpr << " ticks are short";
        EXPECT_FALSE(red(px(40.5, 60))) << dpr << " lane 1 has no tick at 2 s";
        EXPECT_TRUE(red(px(150.5, 51.5))) << dpr;
        EXPECT_TRUE(red(px(150.5, 99.5))) << dpr;
        EXPECT_FALSE(red(px(41.5, 0.5))) << dpr << " one column wide";
        for (double y : {2.0, 30.0, 50.0, 70.0, 98.0}) EXPECT_TRUE(amber(px(100.5, y))) << dpr << " cue line at y " << y;
        EXPECT_FALSE(amber(px(102, 30))) << dpr;
        // The accessible description names the cues and counts the clip places across lanes (2
        // here).
        EXPECT_TRUE(v->accessibleDescription().contains(QStringLiteral("cues: Bang")));
        EXPECT_TRUE(v->accessibleDescription().contains(QStringLiteral("clipping marked in 2 places")));
    }
}

TEST(EditableWaveformView, ClickingACueSeeksExactlyToIt) {
    std::unique_ptr<EditableWaveformView> v(makeView(200, 100));
    // With 8 s across 200 points, cue A is at 2.5 / 8 × 200 = 62.5 and cue B at 175. A click
    // within 3 points seeks to the cue's exact fraction, not to the click's x.
    v->setMarkers({}, {{2.5, QStringLiteral("A")}, {7.0, QStringLiteral("B")}}, 8);
    std::vector<double> seeks;
    v->onSeek = [&](double f) { seeks.push_back(f); };
    click(v.get(), {64.5, 50});  // 2 points right of cue A at x 62.5
    click(v.get(), {172.0, 50}); // 3 points left of cue B at x 175
    click(v.get(), {100, 50});   // no cue near: an ordinary seek
    EXPECT_EQ(seeks, (std::vector<double>{2.5 / 8, 7.0 / 8, 0.5}));
    EXPECT_EQ(v->cueAt(63), 0u);
    EXPECT_EQ(v->cueAt(150), std::nullopt);
    // New markers replace the old ones.
    v->setMarkers({}, {}, 8);
    seeks.clear();
    click(v.get(), {62.5, 50});
    EXPECT_EQ(seeks, (std::vector<double>{62.5 / 200}));
}

// ---- One channel at the full height -------------------------------------------------------------------

TEST(WaveformDrawing, AFocusedChannelTakesTheWholeView) {
    struct Case {
        int i;
        std::optional<int> focused;
        RectD rect;
    };
    // With no focus, the usual lane layout applies. The focused lane takes the whole view and
    // other lanes get zero height. A focus index past the channel count is ignored.
    for (const Case& c : std::vector<Case>{{0, std::nullopt, {0, 51, 200, 49}},
                                           {1, 1, {0, 0, 200, 100}},
                                           {0, 1, {0, 0, 200, 0}},
                                           {1, 5, {0, 0, 200, 49}}}) // a channel the file lacks: all lanes
        EXPECT_EQ(shownLaneRect(c.i, 2, c.focused, 200, 100), c.rect) << c.i;
    // y is up: lane 0 holds 51…100, lane 1 holds 0…49, and y 50 is in the gap. With a focus, any y
    // belongs to the focused lane.
    EXPECT_EQ(laneAt(75, 2, std::nullopt, 200, 100), 0); // y up: lane 0 on top
    EXPECT_EQ(laneAt(20, 2, std::nullopt, 200, 100), 1);
    EXPECT_EQ(laneAt(50, 2, std::nullopt, 200, 100), std::nullopt) << "the gap";
    EXPECT_EQ(laneAt(75, 2, 1, 200, 100), 1);

    const std::vector<WaveformChannel> two{flat(10, -1, 1), flat(10, -0.5, 0.5)};
    Input in;
    in.width = 200;
    in.height = 100;
    in.channels = &two;
    in.focused = 1;
    // Only the focused lane is drawn. Its half height of 50 gives full scale 45, so 0.5 lands at
    // 72.5.
    const Scene s = scene(in);
    EXPECT_FALSE(s.lanes[0].drawn);
    ASSERT_TRUE(s.lanes[1].drawn);
    EXPECT_DOUBLE_EQ(s.lanes[1].centre, 50);
    EXPECT_DOUBLE_EQ(s.lanes[1].unplayed[0].y2, 50 + 0.5 * 45);
}

TEST(EditableWaveformView, DoubleClickShowsOneLaneUntilTheNext) {
    std::unique_ptr<EditableWaveformView> v(makeView(200, 100));
    v->channelData = {flat(100, -1, 1), flat(100, 0, 0)}; // lane 0 full scale, lane 1 silent
    auto lit = [](QColor c) { return c.blue() > 20; };
    auto dbl = [&](QPointF p) { sendMouse(v.get(), QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton); };
    const QRect lowerHalf(10, 60, 160, 30), upperHalf(10, 10, 160, 30);
    EXPECT_EQ(countPixels(renderOver(*v), lowerHalf, lit), 0);
    // Toolkit y points down, so (100, 25) is in lane 0. Focused, lane 0's full-scale envelope
    // fills both halves.
    dbl({100, 25}); // lane 0
    EXPECT_EQ(v->focusedChannel, 0);
    QImage img = renderOver(*v);
    EXPECT_GT(countPixels(img, lowerHalf, lit), 1000) << "lane 0 reaches the bottom half";
    EXPECT_GT(countPixels(img, upperHalf, lit), 1000);
    // A double click anywhere while a lane is focused clears the focus, whichever lane was
    // clicked. The next double click at the same point focuses lane 1.
    dbl({100, 90});
    EXPECT_EQ(v->focusedChannel, std::nullopt);
    dbl({100, 90}); // lane 1: silent across the whole view
    EXPECT_EQ(v->focusedChannel, 1);
    img = renderOver(*v);
    EXPECT_EQ(countPixels(img, upperHalf, lit), 0);
    dbl({100, 10});
    EXPECT_GT(countPixels(renderOver(*v), upperHalf, lit), 1000) << "both lanes again";

    // A mono file has nothing to single out.
    v->channelData = {flat(100, -1, 1)};
    // With a single channel, a double click leaves the focus unset.
    dbl({100, 50});
    EXPECT_EQ(v->focusedChannel, std::nullopt);
}

TEST(EditableWaveformView, ContextMenuOffersTheOtherFrequencyAxis) {
    std::unique_ptr<EditableWaveformView> v(makeView(200, 100));
    std::vector<FrequencyAxis> chosen;
    v->onFrequencyAxisChosen = [&](FrequencyAxis a) { chosen.push_back(a); };
    // With a null parent the menu has no owner, so the test holds it in a unique_ptr.
    std::unique_ptr<QMenu> menu(v->buildContextMenu(nullptr));
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Frequency axis: Linear"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Frequency axis: Logarithmic"));
    EXPECT_TRUE(actions[0]->isChecked());
    // Triggering the axis already in use must not call `onFrequencyAxisChosen`. Choosing
    // Logarithmic calls it once and updates `frequencyAxis`, which the next built menu shows as
    // checked.
    actions[0]->trigger(); // already so: nothing to do
    actions[1]->trigger();
    EXPECT_EQ(chosen, (std::vector<FrequencyAxis>{FrequencyAxis::logarithmic}));
    EXPECT_EQ(v->frequencyAxis, FrequencyAxis::logarithmic);
    std::unique_ptr<QMenu> again(v->buildContextMenu(nullptr));
    EXPECT_TRUE(again->actions()[1]->isChecked());
}

// The waveform view: its drawing rules in y-up coordinates, the pixels they give at 1× and 2×, and
// seeking by mouse.

#include <gtest/gtest.h>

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

WaveformChannel flat(size_t buckets, double lo, double hi) {
    return {std::vector<double>(buckets, hi), std::vector<double>(buckets, lo)};
}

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
    EXPECT_EQ(laneRect(0, 1, 200, 100), (RectD{0, 0, 200, 100}));
    EXPECT_EQ(laneRect(0, 2, 200, 100), (RectD{0, 51, 200, 49})); // first lane on top (y up)
    EXPECT_EQ(laneRect(1, 2, 200, 100), (RectD{0, 0, 200, 49}));
    EXPECT_EQ(laneRect(0, 0, 200, 100), (RectD{0, 0, 200, 100}));
    // 64 channels in 160 points: the lanes stay inside the view and in order.
    for (int i = 0; i < 64; ++i) {
        const RectD r = laneRect(i, 64, 268, 160);
        EXPECT_GE(r.y, -1e-9);
        EXPECT_LE(r.top(), 160 + 1e-9);
        EXPECT_GT(r.height, 0);
    }
    // So many channels that the gaps alone would fill the view: lanes touch, still inside.
    EXPECT_GE(laneRect(199, 200, 268, 160).y, -1e-9);
}

TEST(WaveformDrawing, SegmentsSplitAtThePlayheadAndClampBeforeScaling) {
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
    const Scene s = sceneOf({missing, empty, shortMin}, 200, 100);
    EXPECT_FALSE(s.lanes[0].drawn);
    EXPECT_FALSE(s.lanes[1].drawn);
    EXPECT_TRUE(s.lanes[2].drawn);
    EXPECT_EQ(s.lanes[2].unplayed.size(), 40u); // only the buckets with both values
    EXPECT_DOUBLE_EQ(s.lanes[2].unplayed[39].x, 78); // step still from the max count
}

TEST(WaveformDrawing, DimmingTrimAndMarkers) {
    const std::vector<WaveformChannel> two = {flat(10, -0.1, 0.1), flat(10, -0.1, 0.1)};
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
    EXPECT_EQ(gainUpFrame(W, H), (RectD{180, 80, 16, 16}));
    EXPECT_EQ(gainDownFrame(W, H), (RectD{180, 4, 16, 16}));
    EXPECT_FALSE(seekFraction({179, 85}, W, H)); // 1 point outside "+"
    EXPECT_FALSE(seekFraction({185, 2.5}, W, H)); // just below "–"
    EXPECT_DOUBLE_EQ(*seekFraction({177, 85}, W, H), 177 / W);
    EXPECT_DOUBLE_EQ(*seekFraction({W + 10, 50}, W, H), 1.0);
    EXPECT_DOUBLE_EQ(*seekFraction({-5, 50}, W, H), 0.0);
}

namespace {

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
    const QImage img = renderOver(*v, 0, 2.0); // 2×: a 1-point line covers two device pixels exactly
    // Lane 0 spans y 0…49 (toolkit coordinates), the gap 49…51, lane 1 51…100.
    const int gapRow = 50 * 2;
    EXPECT_EQ(countPixels(img, QRect(4, gapRow - 1, 186, 2), [](QColor c) { return c.green() > 20; }), 0) << "gap stays empty";
    const int laneRow = 25 * 2;
    const QColor played = img.pixelColor(40 * 2, laneRow);
    const QColor unplayed = img.pixelColor(150 * 2, laneRow);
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
    EXPECT_EQ(renderOver(*a), renderOver(*b));
    // Full scale is 90 % of the half lane: the rows above and below stay background.
    const QImage img = renderOver(*a);
    EXPECT_EQ(countPixels(img, QRect(2, 0, 176, 2), [](QColor c) { return c.blue() > 20; }), 0);
    EXPECT_GT(countPixels(img, QRect(0, 4, 180, 2), [](QColor c) { return c.blue() > 20; }), 40);
    // At the highest display gain the envelope stays inside its lane.
    a->channelData = {flat(50, -1, 1), flat(50, -1, 1)};
    a->manualGain = 6;
    const QImage loud = renderOver(*a);
    EXPECT_EQ(countPixels(loud, QRect(2, 29, 176, 2), [](QColor c) { return c.blue() > 20; }), 0);
}

TEST(EditableWaveformView, DimmingTrimShadingEdgesAndLoudestMarker) {
    std::unique_ptr<EditableWaveformView> v(makeView(200, 100));
    v->channelData = {flat(10, 0, 0), flat(10, 0, 0)}; // silent: lanes show their ground only
    v->soloedChannels = {1};
    const int ground = 200;
    const double bg = ground * 0.72;
    QImage img = renderOver(*v, ground);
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
    press(v.get(), {50, 50});
    dragTo(v.get(), {210, 50});
    dragTo(v.get(), {-5, 50});
    release(v.get(), {-5, 50});
    EXPECT_EQ(seeks, (std::vector<double>{0.25, 1.0, 0.0}));
    seeks.clear();
    click(v.get(), {179, 10}); // 1 point left of "+", which sits at (180, 4) in toolkit coordinates
    EXPECT_TRUE(seeks.empty());
    click(v->gainUpButton);
    click(v->gainDownButton);
    click(v->gainDownButton);
    EXPECT_EQ(up, 1);
    EXPECT_EQ(down, 2);
    EXPECT_EQ(v->gainUpButton->geometry(), QRect(180, 4, 16, 16));
    EXPECT_EQ(v->gainDownButton->geometry(), QRect(180, 80, 16, 16));
}

TEST(EditableWaveformView, LaterDataReplacesWhatWasDrawn) {
    // The lanes are kept between repaints; every kind of new data must still reach the screen.
    std::unique_ptr<EditableWaveformView> v(makeView(200, 60));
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

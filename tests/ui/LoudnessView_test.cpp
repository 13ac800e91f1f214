// The loudness panel: texts, tiles, graph geometry (y down), hit areas, the pixels of the tiles and
// graph, mouse handling and the stored collapsed state.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/LoudnessDrawing.h"
#include "ui/LoudnessView.h"
#include "ViewTesting.h"

using namespace quorvel;
using namespace quorvel::test;
using namespace quorvel::LoudnessDrawing;

namespace {

// A fixed 10 s result measured at a 0.1 s hop (100 hops). The series lengths match the window
// sizes the drawing tests assume: 97 = 100 − 4 + 1 momentary values (a 4-hop window) and 71 = 100
// − 30 + 1 short-term values (a 30-hop window). The momentary values sit at −20 LUFS and the
// short-term values at −24 LUFS.
LoudnessResult sample() {
    LoudnessResult r;
    r.integrated = -23.0;
    r.lra = 7.5;
    r.shortTermMax = -18.2;
    r.momentaryMax = -15.4;
    r.truePeakDB = -1.0;
    r.samplePeakDB = -1.3;
    r.rmsDB = -25.0;
    r.dcOffset = 0.00012;
    r.duration = 10;
    r.hopSeconds = 0.1;
    r.loudestTime = 4.8;
    r.momentary.assign(97, -20.f);
    r.shortTerm.assign(71, -24.f);
    return r;
}

} // namespace

TEST(LoudnessDrawing, TextsOfTheHeaderTilesAndLines) {
    LoudnessResult r = sample();
    EXPECT_EQ(collapsedLine(r), "▸ LOUDNESS   −23.0 LUFS · LRA 7.5 · TP −1.0 dBTP");
    EXPECT_EQ(headerText(false), "▾ LOUDNESS · ITU-R BS.1770-4");
    EXPECT_EQ(headerText(true), "▸ LOUDNESS · ITU-R BS.1770-4");
    EXPECT_EQ(measuringText(std::nullopt), "Measuring loudness…");
    EXPECT_EQ(measuringText(0.425), "Measuring loudness… 42%");
    EXPECT_EQ(measuringText(std::nan("")), "Measuring loudness… 0%");
    // Crest 23.7 is the sample peak less the RMS: −1.3 − (−25.0). The true peak would give 24.0.
    // DC 0.00012 reads as 0.012 % and prints with two decimals as 0.01%.
    EXPECT_EQ(figuresLine(r).text, "RMS −25.0 dBFS · Crest 23.7 dB · DC 0.01% · no clipping");
    EXPECT_EQ(figuresLine(r).colour, Palette::grey(0.65));
    r.clippedSamples = 3;
    EXPECT_EQ(figuresLine(r).text, "RMS −25.0 dBFS · Crest 23.7 dB · DC 0.01% · 3 clipped");
    EXPECT_EQ(figuresLine(r).colour, Palette::red);
    r.integrated = -16.0;
    // Each target gap is the integrated loudness less the target: −16 − (−14) = −2.0 and −16 −
    // (−23) = +7.0.
    EXPECT_EQ(targetsLine(r).value_or(""), "vs −14 (stream) −2.0 LU   vs −23 (EBU R128) +7.0 LU");
    // One minus sign in every figure, and none on a figure that rounds to zero.
    r.integrated = -14.04;
    r.dcOffset = -0.00004;
    // −14.04 − (−14) = −0.04 rounds to zero and prints as "+0.0". A DC of −0.00004 is −0.004 %,
    // which prints as "0.00%" with no sign.
    EXPECT_EQ(targetsLine(r).value_or(""), "vs −14 (stream) +0.0 LU   vs −23 (EBU R128) +9.0 LU");
    EXPECT_EQ(figuresLine(r).text, "RMS −25.0 dBFS · Crest 23.7 dB · DC 0.00% · 3 clipped");
    EXPECT_EQ(collapsedLine(r), "▸ LOUDNESS   −14.0 LUFS · LRA 7.5 · TP −1.0 dBTP");
    // With no integrated loudness there is no targets line at all, and the tiles that need that
    // loudness show a dash.
    r.integrated.reset();
    EXPECT_FALSE(targetsLine(r));

    const auto t = tiles(r);
    EXPECT_EQ(t[0].value, "—");
    EXPECT_EQ(t[7].value, "—"); // PLR needs the integrated loudness
    // 17.2 is the true peak less the short-term maximum: −1.0 − (−18.2). It stays available
    // without the integrated value.
    EXPECT_EQ(t[6].value, "17.2");
    EXPECT_EQ(t[0].accessibleName, "Integrated —");
    EXPECT_EQ(tiles(sample())[0].accessibleName, "Integrated −23.0 LUFS");
    EXPECT_EQ(t[1].title, "LOUDNESS RANGE");
    // Only these two tile fills are pinned: the first tile is tinted cyan, and tile 3 has a faint
    // white fill.
    EXPECT_EQ(t[0].fill, Palette::withAlpha(Palette::cyan, 0.13));
    EXPECT_EQ(t[3].fill, (Rgb{1, 1, 1, 0.06}));
}

// The cases place the colour bands: a true peak above 0 dBTP is red, from just above −1.0 up to
// 0.0 it is orange, and at −1.0, below it or at minus infinity it is white. The sample-peak tile
// turns red only when clippedSamples is non-zero.
TEST(LoudnessDrawing, PeakTileColours) {
    const struct {
        double truePeak;
        int64_t clipped;
        Rgb truePeakColour, samplePeakColour;
    } cases[] = {
        {0.0, 0, Palette::orange, Palette::white}, {0.1, 0, Palette::red, Palette::white},
        {-1.0, 0, Palette::white, Palette::white}, {-0.99, 1, Palette::orange, Palette::red},
        {LoudnessResult::minusInfinity, 0, Palette::white, Palette::white},
    };
    for (const auto& c : cases) {
        LoudnessResult r = sample();
        r.truePeakDB = c.truePeak;
        r.clippedSamples = c.clipped;
        const auto t = tiles(r);
        EXPECT_EQ(t[4].valueColour, c.truePeakColour) << c.truePeak;
        EXPECT_EQ(t[5].valueColour, c.samplePeakColour) << c.clipped;
    }
}

TEST(LoudnessDrawing, TileAndGraphGeometry) {
    // Tiles form two columns of (273 − 3) / 2 = 135 points with a 3-point gap. Rows are 27 points
    // high on a 30-point pitch starting at y 16. So index 5 is column 1, row 2 (y 76), and index 7
    // is column 1, row 3 (y 106).
    EXPECT_EQ(tileRect(0, 273), (RectD{0, 16, 135, 27}));
    EXPECT_EQ(tileRect(5, 273), (RectD{138, 76, 135, 27}));
    EXPECT_EQ(tileRect(7, 273), (RectD{138, 106, 135, 27}));
    // The graph takes the bottom 44 points of the panel, from y 170 to y 214.
    const RectD g = graphRect(272, 214);
    EXPECT_EQ(g, (RectD{0, 170, 272, 44}));
    // graphY maps −60…0 LUFS linearly from the graph's bottom to its top and clamps outside that
    // range, so −30 lands at the midpoint 192. NaN lands on the bottom edge.
    EXPECT_DOUBLE_EQ(graphY(-60, g), 214);
    EXPECT_DOUBLE_EQ(graphY(-90, g), 214);
    EXPECT_DOUBLE_EQ(graphY(0, g), 170);
    EXPECT_DOUBLE_EQ(graphY(6, g), 170);
    EXPECT_DOUBLE_EQ(graphY(-30, g), 192);
    EXPECT_DOUBLE_EQ(graphY(std::nan(""), g), 214);
    EXPECT_EQ(referenceLines(g)[0].label, "−14");
    // The second reference line sits at −23 LUFS: 23 of 60 dB below the top is 37/60 of the height
    // above the bottom.
    EXPECT_DOUBLE_EQ(referenceLines(g)[1].y, 214 - 37.0 / 60 * 44);
}

TEST(LoudnessDrawing, SeriesStartAtTheEndOfTheirFirstWindow) {
    LoudnessResult r = sample();
    // The area holds two more points than the series; the first point is on the bottom edge, at
    // the same x as the first series point.
    const auto area = shortTermArea(r, 200, 214);
    ASSERT_EQ(area.size(), r.shortTerm.size() + 2);
    EXPECT_DOUBLE_EQ(area.front().x, 60); // k = 30 hops: 3.0 s of 10 s
    EXPECT_DOUBLE_EQ(area.front().y, 214);
    EXPECT_DOUBLE_EQ(area[1].x, 60);
    // Series point i is drawn at time (i + k) × hop. The last short-term point, i = 70, gives (70
    // + 30) × 0.1 = 10 s, which is the full width of 200.
    EXPECT_DOUBLE_EQ(area.back().x, (70 + 30) * 0.1 / 10 * 200);
    const auto line = momentaryLine(r, 200, 214);
    EXPECT_DOUBLE_EQ(line.front().x, 8); // k = 4 hops: 0.4 s

    // A 2 s file: the short-term area starts at 2.0 s (k = 20), not at 3 s.
    r.duration = 2;
    r.shortTerm.assign(5, -20.f);
    // k is capped by the duration: 2.0 s / 0.1 = 20 hops, which puts the start at 2.0 / 2 × 200 =
    // 200, the right edge.
    EXPECT_DOUBLE_EQ(shortTermArea(r, 200, 214).front().x, 200);
    // Too short a file for a full momentary window: k is at least 1.
    r.duration = 0.05;
    r.momentary.assign(3, -20.f);
    // Here the 0.4 s momentary window would cover less than one hop, so k stays at 1. The start is
    // then 0.1 / 0.05 × 200 = 400, past the width.
    EXPECT_DOUBLE_EQ(momentaryLine(r, 200, 214).front().x, 0.1 / 0.05 * 200);

    r.shortTerm.assign(1, -20.f);
    r.momentary.assign(1, -20.f);
    // A single value cannot form a line, so both shapes come back empty.
    EXPECT_TRUE(shortTermArea(r, 200, 214).empty());
    EXPECT_TRUE(momentaryLine(r, 200, 214).empty());
    EXPECT_DOUBLE_EQ(loudestX(sample(), 200), 100);
}

TEST(LoudnessDrawing, HeaderCopyAndGraphHitAreas) {
    const double W = 272, H = 214;
    const struct {
        PointD p;
        bool collapsed;
        Press expected;
    } cases[] = {
        {{10, 8}, false, Press::toggleCollapse},  {{10, 8}, true, Press::toggleCollapse},
        {{W - 47, 10}, false, Press::toggleCollapse}, {{W - 45, 10}, false, Press::none}, // between W − 46 and W − 44
        {{W - 20, 10}, false, Press::copy},        {{W - 20, 10}, true, Press::none},
        {{100, 190}, false, Press::seek},          {{100, 190}, true, Press::none},
        {{100, 100}, false, Press::none},
    };
    for (const auto& c : cases) EXPECT_EQ(pressTarget(c.p, W, H, c.collapsed), c.expected) << c.p.x << "," << c.p.y;
    // Drags keep seeking in a margin around the graph: 30 points left of the panel and 5 above the
    // graph's top (y 170) still count. 45 points out, or at y 150, does not.
    EXPECT_TRUE(dragSeeks({-30, 165}, W, H));
    EXPECT_FALSE(dragSeeks({-45, 190}, W, H));
    EXPECT_FALSE(dragSeeks({100, 150}, W, H));
    // seekFraction clamps to 0…1, so positions off either side of the panel seek to the ends.
    EXPECT_DOUBLE_EQ(seekFraction(W + 30, W), 1.0);
    EXPECT_DOUBLE_EQ(seekFraction(-30, W), 0.0);
}

namespace {

// settings is declared before view, so C++ builds it first and destroys it last, around every use
// of the view in a test.
struct PanelTest : ::testing::Test {
    IsolatedSettings settings;
    std::unique_ptr<LoudnessView> view;
    void SetUp() override {
        view = std::make_unique<LoudnessView>();
        // This size matches the 272 × 214 geometry that the pixel checks below are worked out
        // from.
        view->resize(272, 214);
        view->show();
    }
};

// The two predicates are told apart mostly by green and blue: red keeps green under 90 with blue
// between 60 and 130, while orange has green between 80 and 140 with blue under 80.
bool reddish(QColor c) { return c.red() > 200 && c.green() < 90 && c.blue() > 60 && c.blue() < 130; }
bool orangeish(QColor c) { return c.red() > 200 && c.green() > 80 && c.green() < 140 && c.blue() < 80; }

} // namespace

TEST_F(PanelTest, TruePeakTileColourInPixels) {
    // This rectangle is a 60 × 14 area inside tile 4 (true peak), 6 points in from its left edge
    // and 11 down from its top, where the value text is drawn.
    const QRect valueArea = QRectF(tileRect(4, 272).x + 6, tileRect(4, 272).y + 11, 60, 14).toRect();
    for (const auto& [peak, wantRed, wantOrange] : {std::tuple{0.1, true, false}, {0.0, false, true}, {-1.0, false, false}}) {
        LoudnessResult r = sample();
        r.truePeakDB = peak;
        view->result = r;
        const QImage img = renderOver(*view);
        EXPECT_EQ(countPixels(img, valueArea, reddish) > 5, wantRed) << peak;
        EXPECT_EQ(countPixels(img, valueArea, orangeish) > 5, wantOrange) << peak;
        // The lightness count shows that some value text is drawn in every case, including the
        // white −1.0 case, where neither hue test matches.
        EXPECT_GT(countPixels(img, valueArea, [](QColor c) { return c.lightness() > 150; }), 10) << peak;
    }
}

TEST_F(PanelTest, MeasuringTextIsCentredAndNothingElseDrawn) {
    view->analysisProgress = 0.425;
    const QImage img = renderOver(*view);
    // midY = 101 brackets the panel's vertical centre in a 14-point band.
    const int midY = 214 / 2 - 6;
    auto lit = [](QColor c) { return c.lightness() > 60; };
    // Lit pixels on both sides of x 136 show that the text is centred. The empty bands over the
    // tile rows (y 30–90) and the graph (y 140–214) show that nothing else is drawn while
    // measuring.
    const int left = countPixels(img, QRect(0, midY, 136, 14), lit);
    const int right = countPixels(img, QRect(136, midY, 136, 14), lit);
    EXPECT_GT(left, 20);
    EXPECT_GT(right, 20);
    EXPECT_EQ(countPixels(img, QRect(0, 30, 272, 60), lit), 0);
    EXPECT_EQ(countPixels(img, QRect(0, 140, 272, 74), lit), 0);
}

TEST_F(PanelTest, ShortTermAreaStartsAtItsFirstFullWindow) {
    view->result = sample(); // 10 s, hop 0.1: the area starts at 3.0 s, x = 81.6
    const QImage img = renderOver(*view);
    auto blue = [](QColor c) { return c.blue() > 70 && c.blue() > c.red() + 30; };
    // The −24 LUFS series sits at y 214 − 36/60 × 44 ≈ 187.6, so row 204 lies inside the filled
    // area.
    const int row = 214 - 10; // under the −24 LUFS series, above the bottom edge
    // x 10–78 lies left of the area's start at 81.6 and must stay empty. x 84–144 lies inside the
    // area and must be filled.
    EXPECT_EQ(countPixels(img, QRect(10, row, 68, 1), blue), 0);
    EXPECT_GT(countPixels(img, QRect(84, row, 60, 1), blue), 50);
}

TEST_F(PanelTest, ClicksToggleCopyAndSeekAndTheStateIsStored) {
    view->result = sample();
    int toggles = 0, copies = 0;
    std::vector<double> seeks;
    view->onToggleCollapse = [&] { ++toggles; };
    view->onCopy = [&] { ++copies; };
    view->onSeek = [&](double f) { seeks.push_back(f); };

    click(view.get(), {272 - 20, 8});
    EXPECT_EQ(copies, 1);
    // W − 45 falls in the dead band between the toggle and copy, so neither counter moves.
    click(view.get(), {272 - 45, 8});
    EXPECT_EQ(copies + toggles, 1);
    // The press seeks at once, to 68 / 272 = 0.25. The drag to x −20 is inside the seek margin and
    // clamps to 0.0.
    press(view.get(), {68, 190});
    dragTo(view.get(), {-20, 175});
    dragTo(view.get(), {400, 190}); // outside the grown graph: ignored
    release(view.get(), {400, 190});
    // The drag to x 400 and the release there add nothing, so exactly two seeks are recorded.
    EXPECT_EQ(seeks, (std::vector<double>{0.25, 0.0}));

    click(view.get(), {10, 8});
    EXPECT_TRUE(view->collapsed);
    EXPECT_EQ(toggles, 1);
    // Toggling writes the collapsed state to UserDefaults, and a newly built view reads it back.
    EXPECT_TRUE(UserDefaults::open()->value(LoudnessView::collapsedKey).toBool());
    LoudnessView reopened;
    EXPECT_TRUE(reopened.collapsed);
    click(view.get(), {272 - 20, 8}); // collapsed: no copy
    EXPECT_EQ(copies, 1);
    click(view.get(), {10, 8});
    // Expanding again stores false under the same key.
    EXPECT_FALSE(UserDefaults::open()->value(LoudnessView::collapsedKey).toBool());
}

TEST_F(PanelTest, ReportTextIsTheSharedReport) {
    // With no result, the report is only the file name.
    EXPECT_EQ(view->reportText("a.wav"), "a.wav");
    view->result = sample();
    const std::string report = view->reportText("a.wav");
    // With a result, the report has 11 line breaks and uses an ASCII hyphen in its figures.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 11);
    EXPECT_NE(report.find("Integrated loudness : -23.0 LUFS"), std::string::npos);
}

// Every figure here is NaN, infinite, huge or zero, including the zero hop. The test requires only
// that painting finishes at the panel's size and that the integrated tile shows a dash.
TEST_F(PanelTest, BadFiguresDrawInsideThePanel) {
    LoudnessResult r = sample();
    r.integrated = std::numeric_limits<double>::quiet_NaN();
    r.truePeakDB = std::numeric_limits<double>::infinity();
    r.samplePeakDB = 1e300;
    r.duration = std::numeric_limits<double>::infinity();
    r.hopSeconds = 0;
    r.loudestTime = std::nan("");
    r.shortTerm = {std::nanf(""), -1e30f, 1e30f};
    view->result = r;
    view->progress = std::nan("");
    const QImage img = renderOver(*view);
    EXPECT_EQ(img.size(), QSize(272, 214));
    EXPECT_EQ(tiles(r)[0].value, "—");
}

// ---- Maxima as jump points -----------------------------------------------------------------------------

TEST(LoudnessDrawing, MaximaMarksSitAtTheMetersTimesWithTheirTexts) {
    // In sample() the short-term maximum time is left at its default. The marks below move both
    // maxima onto chosen times.
    LoudnessResult r = sample(); // 10 s across 272 points
    r.momentaryMax = -12.34;
    r.loudestTime = 4.1;
    r.shortTermMax = -14.0;
    r.shortTermMaxTime = 2.5;
    auto marks = maximumMarks(r, 272, 214);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].text, "M max -12.3 LUFS at 0:04.1");
    EXPECT_EQ(marks[1].text, "S max -14.0 LUFS at 0:02.5");
    // x is the plain time fraction of the width: 4.1 / 10 × 272 and 2.5 / 10 × 272 = 68.
    EXPECT_DOUBLE_EQ(marks[0].x, 4.1 / 10 * 272);
    EXPECT_DOUBLE_EQ(marks[1].x, 0.25 * 272);
    // Triangles on the graph's bottom edge, pointing up; texts one above the other at its top.
    EXPECT_DOUBLE_EQ(marks[0].triangle[0].y, 214);
    // Each triangle's base is on the graph's bottom edge (214) and its apex 5 points up (209).
    EXPECT_DOUBLE_EQ(marks[0].triangle[2].y, 209);
    // The texts stack from the graph's top (170): the first is at +2, the second 8 points lower at
    // +10.
    EXPECT_DOUBLE_EQ(marks[0].textY, 214 - 44 + 2);
    EXPECT_DOUBLE_EQ(marks[1].textY, 214 - 44 + 10);

    // A maximum the meter did not find has no mark.
    r.momentaryMax = -std::numeric_limits<double>::infinity();
    marks = maximumMarks(r, 272, 214);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_TRUE(marks[0].text.starts_with("S max"));
    EXPECT_TRUE(maximumMarks(LoudnessResult{}, 272, 214).empty());

    // markTime rounds to tenths and carries, so 59.96 becomes 1:00.0. Hours appear once the time
    // reaches an hour. Negative and NaN times read as zero.
    for (const auto& [seconds, text] : std::vector<std::pair<double, std::string>>{
             {0, "0:00.0"}, {41.24, "0:41.2"}, {59.96, "1:00.0"}, {3723.4, "1:02:03.4"}, {-1, "0:00.0"}, {std::nan(""), "0:00.0"}})
        EXPECT_EQ(markTime(seconds), text) << seconds;

    // Presses land on the nearest triangle within 4 points, in the bottom 10 points of the graph.
    const std::vector<MaximumMark> two = maximumMarks(sample(), 272, 214); // M at 130.56, S at 0
    // x 133 is 2.44 from M, within 4. x 135 is 4.44 away and misses.
    EXPECT_EQ(markAt(two, {133, 210}, 272, 214), 0u);
    EXPECT_EQ(markAt(two, {2, 205}, 272, 214), 1u);
    EXPECT_EQ(markAt(two, {135, 210}, 272, 214), std::nullopt);
    // y 200 is above the band y 204–214, so even a press near a triangle there misses.
    EXPECT_EQ(markAt(two, {130, 200}, 272, 214), std::nullopt) << "above the triangles' band";
}

TEST_F(PanelTest, MaximaMarksDrawAndAPressJumpsToTheirTime) {
    LoudnessResult r = sample();
    // 5.0 / 10 × 272 = 136 and 2.5 / 10 × 272 = 68.
    r.loudestTime = 5.0;       // M at x 136
    r.shortTermMaxTime = 2.5;  // S at x 68
    view->result = r;
    // The checks run at device-pixel ratios 1 and 2, with every probe position scaled by dpr.
    for (double dpr : {1.0, 2.0}) {
        const QImage img = renderOver(*view, 0, dpr);
        auto cyan = [](QColor c) { return c.blue() > 200 && c.green() > 180 && c.red() < 60; };
        auto paleBlue = [](QColor c) { return c.blue() > 200 && c.red() > 90 && c.red() < 150 && c.green() > 130 && c.green() < 180; };
        // Row 213 is just above the bottom edge, inside each triangle under its apex.
        EXPECT_TRUE(cyan(img.pixelColor(int(136 * dpr), int(213 * dpr)))) << dpr;
        EXPECT_TRUE(paleBlue(img.pixelColor(int(68 * dpr), int(213 * dpr)))) << dpr;
        // The texts in the graph's top-right corner (anti-aliased: judged by hue, not by full colour).
        auto cyanText = [](QColor c) { return c.blue() > 110 && c.green() > 90 && c.red() < 50; };
        auto paleBlueText = [](QColor c) { return c.blue() > 110 && c.red() > 25 && c.blue() > c.green() + 25 && c.green() > c.red() + 10; };
        EXPECT_GT(countPixels(img, QRectF(150 * dpr, 171 * dpr, 120 * dpr, 8 * dpr).toRect(), cyanText), 10) << dpr;
        // No cyan text in the left 60 points shows that the M text is right-aligned.
        EXPECT_EQ(countPixels(img, QRectF(0, 171 * dpr, 60 * dpr, 8 * dpr).toRect(), cyanText), 0) << dpr << " right-aligned";
        EXPECT_GT(countPixels(img, QRectF(150 * dpr, 179 * dpr, 120 * dpr, 8 * dpr).toRect(), paleBlueText), 10) << dpr;
    }
    std::vector<double> seeks;
    view->onSeek = [&](double f) { seeks.push_back(f); };
    // x 138 is 2 from M at 136 and seeks to 0.5. x 66 is 2 from S at 68 and seeks to 0.25. At x
    // 100 no mark is near, so the graph seek gives 100 / 272.
    click(view.get(), {138, 211});
    click(view.get(), {66, 208});
    click(view.get(), {100, 211}); // no mark near: the ordinary seek
    EXPECT_EQ(seeks, (std::vector<double>{0.5, 0.25, 100.0 / 272}));
}

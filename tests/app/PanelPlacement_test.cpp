// Where the bubble opens and how it follows its content, in y-up screen coordinates.

#include <gtest/gtest.h>

#include <QStringList>
#include <QVariant>

#include "app/PanelPlacement.h"

using namespace quorvel::PanelPlacement;

namespace {
const Rect screen{0, 0, 1440, 900};
const Size panel{300, 240};
} // namespace

struct ShowCase {
    const char* name;
    Point pointer;
    Size panel;
    std::optional<Point> saved;
    std::optional<Rect> visible;
    Rect frame;
};

class ShownFrame : public ::testing::TestWithParam<ShowCase> {};

TEST_P(ShownFrame, PlacesThePanelWhollyOnTheScreen) {
    const auto& c = GetParam();
    const Rect frame = shownFrame(c.pointer, c.panel, c.saved, c.visible);
    EXPECT_EQ(frame, c.frame);
    if (c.visible) {
        EXPECT_GE(frame.x, c.visible->x);
        EXPECT_GE(frame.y, c.visible->y);
        EXPECT_LE(frame.maxX(), c.visible->maxX());
        EXPECT_LE(frame.maxY(), c.visible->maxY());
    }
}

// Work areas in y-up coordinates: a 30-high panel along the bottom of a 1366 × 768 laptop screen, and
// a 2560 × 1440 screen at twice the scale (1280 × 720 in device-independent units).
const Rect laptop{0, 30, 1366, 738};
const Rect hidpi{0, 0, 1280, 720};
const Rect desk{0, 0, 1600, 1000};

INSTANTIATE_TEST_SUITE_P(
    Cases, ShownFrame,
    ::testing::Values(
        // Top edge 16 below the pointer, left edge 16 right of it.
        ShowCase{"below_right_of_pointer", {500, 500}, panel, std::nullopt, screen, {516, 244, 300, 240}},
        // 100 from the right edge: the panel's right edge ends 8 inside the visible frame.
        ShowCase{"pulled_in_from_right_edge", {1340, 500}, panel, std::nullopt, screen, {1440 - 300 - 8, 244, 300, 240}},
        // 50 above a visible frame that starts at 40 (a dock): above the pointer, bottom 16 over it.
        ShowCase{"flipped_above_pointer", {500, 90}, panel, std::nullopt, Rect{0, 40, 1440, 860}, {516, 106, 300, 240}},
        // A pointer left of the screen: the left edge comes onto it.
        ShowCase{"left_edge_kept_on_screen", {-50, 500}, panel, std::nullopt, screen, {0, 244, 300, 240}},
        // Without a screen nothing is clamped.
        ShowCase{"no_screen_no_clamp", {1430, 10}, panel, std::nullopt, std::nullopt, {1446, -246, 300, 240}},
        // A stored corner wins, and is kept on the screen too.
        ShowCase{"saved_corner", {500, 500}, panel, Point{200, 800}, screen, {200, 560, 300, 240}},
        ShowCase{"saved_corner_clamped", {500, 500}, panel, Point{1300, 100}, screen, {1140, 0, 300, 240}},
        // 1600 × 1000, pointer mid-screen, a 784 or 688 high bubble that fits neither below nor above
        // the pointer: above it, top edge at the screen's top (not at y = −199 in desktop terms).
        ShowCase{"tall_bubble_mid_screen_784", {800, 1000 - 601}, {300, 784}, std::nullopt, desk, {816, 216, 300, 784}},
        ShowCase{"tall_bubble_mid_screen_688", {800, 1000 - 505}, {300, 688}, std::nullopt, desk, {816, 312, 300, 688}},
        // Pointer near the bottom of the laptop's work area: above it, bottom 16 over the pointer.
        ShowCase{"laptop_pointer_near_bottom", {700, 768 - 700}, {300, 600}, std::nullopt, laptop, {716, 84, 300, 600}},
        // A 5.1 file's bubble taller than the work area with the pointer at (40, 40): the work area's
        // height, from its top to the panel along the bottom.
        ShowCase{"laptop_six_channels_top_left", {40, 768 - 40}, {300, 860}, std::nullopt, laptop, {56, 30, 300, 738}},
        ShowCase{"hidpi_six_channels_top_left", {40, 720 - 40}, {300, 860}, std::nullopt, hidpi, {56, 0, 300, 720}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelPlacement, FittingKeepsTheTopEdgeAndLiftsTheBottomOntoTheScreen) {
    const Rect shown{516, 244, 300, 240}; // top edge at 484
    EXPECT_EQ(fittedFrame(shown, 80, screen), (Rect{516, 364, 300, 120}));   // at least 120 high
    EXPECT_EQ(fittedFrame(shown, 300, screen), (Rect{516, 184, 300, 300}));
    EXPECT_EQ(fittedFrame(shown, 500, screen), (Rect{516, 0, 300, 500}));    // -16 lifted to 0
    EXPECT_EQ(fittedFrame(shown, 500, std::nullopt), (Rect{516, -16, 300, 500}));
    EXPECT_EQ(fittedFrame(Rect{10, 400, 320, 200}, 500, screen), (Rect{10, 100, 300, 500})); // width back to 300
    // Content taller than the screen: the screen's height, the content scrolls inside.
    EXPECT_EQ(fittedFrame(shown, 1200, screen), (Rect{516, 0, 300, 900}));
    EXPECT_EQ(fittedFrame(shown, 1200, std::nullopt), (Rect{516, -716, 300, 1200}));
    EXPECT_EQ(fittedFrame(Rect{516, 100, 300, 784}, 784, Rect{0, 40, 1440, 860}), (Rect{516, 100, 300, 784}));
    // A frame partly off the screen comes back onto it: right edge, then a top above the screen's.
    EXPECT_EQ(fittedFrame(Rect{1300, 244, 300, 240}, 240, screen), (Rect{1140, 244, 300, 240}));
    EXPECT_EQ(fittedFrame(Rect{10, 800, 300, 200}, 200, screen), (Rect{10, 700, 300, 200}));
}

TEST(PanelPlacement, AStoredCornerCountsOnlyWhileItsStripTouchesAScreen) {
    const std::vector<Rect> screens = {screen, Rect{1440, 0, 1920, 1080}};
    EXPECT_EQ(usableTopLeft({516, 484}, screens), (Point{516, 484}));
    EXPECT_EQ(usableTopLeft({3000, 500}, screens), (Point{3000, 500}));      // second screen
    EXPECT_EQ(usableTopLeft({-70, 20}, screens), (Point{-70, 20}));          // strip overlaps by 10 × 20
    EXPECT_EQ(usableTopLeft({3360, 500}, screens), std::nullopt);            // strip only touches the edge
    EXPECT_EQ(usableTopLeft({5000, 500}, screens), std::nullopt);            // detached screen
    EXPECT_EQ(usableTopLeft({500, -1}, screens), std::nullopt);              // below every screen
    EXPECT_EQ(usableTopLeft({500, 500}, {}), std::nullopt);
}

TEST(PanelPlacement, StoredValueMustBeExactlyTwoNumbers) {
    EXPECT_EQ(parseStoredTopLeft(QVariantList{516.0, 484.5}), (Point{516, 484.5}));
    EXPECT_EQ(parseStoredTopLeft(QVariantList{516, 484}), (Point{516, 484}));
    EXPECT_EQ(parseStoredTopLeft(QStringList{"516", " 484.5"}), (Point{516, 484.5})); // as a text file keeps it
    EXPECT_EQ(parseStoredTopLeft(QVariantList{1.0, 2.0, 3.0}), std::nullopt);
    EXPECT_EQ(parseStoredTopLeft(QVariantList{1.0}), std::nullopt);
    EXPECT_EQ(parseStoredTopLeft(QVariantList{QStringLiteral("left"), 2.0}), std::nullopt);
    EXPECT_EQ(parseStoredTopLeft(QVariantList{1.0, QVariant()}), std::nullopt);
    EXPECT_EQ(parseStoredTopLeft(QVariantList{qQNaN(), 2.0}), std::nullopt);
    EXPECT_EQ(parseStoredTopLeft(QVariant(5.0)), std::nullopt);
    EXPECT_EQ(parseStoredTopLeft(QVariant()), std::nullopt);
}

TEST(PanelPlacement, FlippingConvertsBetweenYUpAndYDown) {
    // A 300 × 240 window at the top-left of a 900-high primary screen.
    EXPECT_EQ(flipped(Rect{0, 0, 300, 240}, 900), (Rect{0, 660, 300, 240}));
    EXPECT_EQ(flipped(flipped(Rect{12, 34, 300, 240}, 900), 900), (Rect{12, 34, 300, 240}));
    EXPECT_EQ(flipped(Point{5, 100}, 900), (Point{5, 800}));
    // A screen above the primary one has negative y-down coordinates and lies above 900 in y-up.
    EXPECT_EQ(flipped(Rect{0, -1080, 1920, 1080}, 900), (Rect{0, 900, 1920, 1080}));
}

TEST(PanelPlacement, AScreenWithoutWorkAreaKeepsBandsFreeForItsPanels) {
    // Wayland: the available area is the whole 1366 × 768 output; a full-height bubble would run under
    // a top bar. Keeping 48 at each edge leaves it whole below weston's 32-high panel.
    const Rect output{0, 0, 1366, 768};
    const Rect usable = clearOfUnknownPanels(output, output);
    EXPECT_EQ(usable, (Rect{0, 48, 1366, 672}));
    EXPECT_LE(32 + boundedHeight(5000, usable), 768);
    // A desktop that says where its panels are is taken at its word.
    EXPECT_EQ(clearOfUnknownPanels(Rect{0, 30, 1366, 738}, output), (Rect{0, 30, 1366, 738}));
    // A tiny screen keeps all of it.
    EXPECT_EQ(clearOfUnknownPanels(Rect{0, 0, 300, 150}, Rect{0, 0, 300, 150}), (Rect{0, 0, 300, 150}));
}

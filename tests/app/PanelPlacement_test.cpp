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
    std::optional<Point> saved;
    std::optional<Rect> visible;
    Point origin;
};

class ShowOrigin : public ::testing::TestWithParam<ShowCase> {};

TEST_P(ShowOrigin, PlacesThePanel) {
    const auto& c = GetParam();
    EXPECT_EQ(showOrigin(c.pointer, panel, c.saved, c.visible), c.origin);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShowOrigin,
    ::testing::Values(
        // Top edge 16 below the pointer, left edge 16 right of it.
        ShowCase{"below_right_of_pointer", {500, 500}, std::nullopt, screen, {516, 244}},
        // 100 from the right edge: the panel's right edge ends 8 inside the visible frame.
        ShowCase{"pulled_in_from_right_edge", {1340, 500}, std::nullopt, screen, {1440 - 300 - 8, 244}},
        // 50 above a visible frame that starts at 40 (a dock): above the pointer, bottom 16 over it.
        ShowCase{"flipped_above_pointer", {500, 90}, std::nullopt, Rect{0, 40, 1440, 860}, {516, 106}},
        // Left and top edges get no correction.
        ShowCase{"left_and_top_not_corrected", {-50, 899}, std::nullopt, screen, {-34, 643}},
        // Without a main screen nothing is clamped.
        ShowCase{"no_screen_no_clamp", {1430, 10}, std::nullopt, std::nullopt, {1446, -246}},
        // A stored corner wins, unclamped.
        ShowCase{"saved_corner", {500, 500}, Point{1300, 100}, screen, {1300, -140}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelPlacement, FittingKeepsTheTopEdgeAndLiftsTheBottomOntoTheScreen) {
    const Rect shown{516, 244, 300, 240}; // top edge at 484
    EXPECT_EQ(fittedFrame(shown, 80, screen), (Rect{516, 364, 300, 120}));   // at least 120 high
    EXPECT_EQ(fittedFrame(shown, 300, screen), (Rect{516, 184, 300, 300}));
    EXPECT_EQ(fittedFrame(shown, 500, screen), (Rect{516, 0, 300, 500}));    // -16 lifted to 0
    EXPECT_EQ(fittedFrame(shown, 500, std::nullopt), (Rect{516, -16, 300, 500}));
    EXPECT_EQ(fittedFrame(Rect{10, 400, 320, 200}, 500, screen), (Rect{10, 100, 300, 500})); // width back to 300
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

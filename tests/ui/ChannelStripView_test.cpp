// The channel strip: row names, chips reporting (index, state), reconfiguring, and rows that always
// fit inside the strip.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "ui/ChannelStripView.h"
#include "ui/ClickableContainer.h"
#include "ui/ToggleChip.h"
#include "ViewTesting.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Collects each row's name from its label's tool tip, in row order.
std::vector<std::string> rowNames(const ChannelStripView& s) {
    std::vector<std::string> names;
    for (const ChannelRow* r : s.rows) names.push_back(r->label->toolTip().toStdString());
    return names;
}

} // namespace

TEST(ChannelStripView, RowsAreNamedFromTracksElseByDefault) {
    ChannelStripView strip;
    // With no track names, stereo takes its default names.
    strip.configure(2, {});
    EXPECT_EQ(rowNames(strip), (std::vector<std::string>{"L", "R"}));
    // Given names fill the first rows and the 5.1 defaults take over from the third position on.
    strip.configure(6, {"Boom", "Lav"});
    EXPECT_EQ(rowNames(strip), (std::vector<std::string>{"Boom", "Lav", "C", "LFE", "Ls", "Rs"}));
    EXPECT_EQ(strip.rows[2]->soloChip->accessibleName(), QStringLiteral("Solo channel C"));
    EXPECT_EQ(strip.rows[3]->muteChip->accessibleName(), QStringLiteral("Mute channel LFE"));
    EXPECT_EQ(strip.rows[0]->soloChip->toolTip(), QStringLiteral("Solo Boom"));
    // Zero channels leaves no rows.
    strip.configure(0, {});
    EXPECT_TRUE(strip.rows.empty());
}

TEST(ChannelStripView, ChipsReportIndexAndStateAndStartOffAfterReconfiguring) {
    ChannelStripView strip;
    // Sized and shown so the test clicks land on visible chips.
    strip.resize(44, 48);
    strip.show();
    std::vector<std::pair<int, bool>> solos, mutes;
    // The callbacks record every report in order, as (row index, new state).
    strip.onSoloToggle = [&](int i, bool on) { solos.emplace_back(i, on); };
    strip.onMuteToggle = [&](int i, bool on) { mutes.emplace_back(i, on); };
    strip.configure(2, {});
    // Two clicks on the same chip report on and then off, each time with its row index.
    QTest::mouseClick(strip.rows[1]->soloChip, Qt::LeftButton);
    QTest::mouseClick(strip.rows[1]->soloChip, Qt::LeftButton);
    QTest::mouseClick(strip.rows[0]->muteChip, Qt::LeftButton);
    EXPECT_EQ(solos, (std::vector<std::pair<int, bool>>{{1, true}, {1, false}}));
    EXPECT_EQ(mutes, (std::vector<std::pair<int, bool>>{{0, true}}));
    EXPECT_TRUE(strip.rows[0]->muteChip->isOn());

    // Keyboard (and assistive technology) toggles the same way.
    strip.rows[1]->muteChip->setFocus();
    // Space on the focused chip reports just as a click does.
    QTest::keyClick(strip.rows[1]->muteChip, Qt::Key_Space);
    EXPECT_EQ(mutes.back(), std::make_pair(1, true));

    // Reconfiguring, even with the same count, starts every chip off again.
    strip.configure(2, {});
    EXPECT_FALSE(strip.rows[0]->muteChip->isOn());
    EXPECT_FALSE(strip.rows[1]->muteChip->isOn());
}

TEST(ChannelStripView, ChipAppearanceFollowsItsState) {
    // The colour triple is the chip's active colour, given as red, green and blue in the 0–1
    // range.
    ToggleChip chip(QStringLiteral("S"), {1.0, 0.85, 0.2});
    chip.resize(16, 16);
    QImage off = renderOver(chip);
    QTest::mouseClick(&chip, Qt::LeftButton);
    QImage on = renderOver(chip);
    auto yellow = [](QColor c) { return c.red() > 200 && c.green() > 170 && c.blue() < 90; };
    // Off, the chip shows no yellow at all; on, more than 20 pixels of it.
    EXPECT_EQ(countPixels(off, off.rect(), yellow), 0);
    EXPECT_GT(countPixels(on, on.rect(), yellow), 20); // border and letter in the active colour
}

TEST(ChannelStripView, RowsFitTheirStripAtAnyChannelCount) {
    // Each pair is a channel count and a strip height; 64 lanes in 160 points leaves each row only
    // 2.5 points.
    for (const auto& [count, height] : {std::pair{2, 48}, {6, 144}, {8, 160}, {64, 160}}) {
        for (int i = 0; i < count; ++i) {
            // Every row must stay within the strip's height, with 1e-9 of slack for floating-point
            // sums.
            const RectD row = channelRowRect(i, count, 44, height);
            EXPECT_GE(row.y, 0);
            EXPECT_LE(row.y + row.height, height + 1e-9);
            // Both chips must stay inside the row's height and the 44-point width however small
            // the row gets.
            const ChannelRowLayout l = channelRowLayout(44, row.height, 10);
            for (const RectD& r : {l.solo, l.mute}) {
                EXPECT_GE(r.y, -1e-9) << count;
                EXPECT_LE(r.y + r.height, row.height + 1e-9) << count;
                EXPECT_GE(r.x, 0);
                EXPECT_LE(r.x + r.width, 44);
            }
            // A label is laid out only when the row has room for it, so its checks apply only
            // then.
            if (l.label) {
                EXPECT_GE(l.label->y, -1e-9);
                EXPECT_LE(l.solo.y, row.height);
            }
        }
    }
    // A roomy row: name above two 16-point chips 3 apart.
    const ChannelRowLayout roomy = channelRowLayout(44, 40, 10);
    ASSERT_TRUE(roomy.label);
    EXPECT_EQ(roomy.solo.width, 16);
    EXPECT_EQ(roomy.solo.height, 16);
    // 19 is the 16-point chip width plus the 3-point gap.
    EXPECT_DOUBLE_EQ(roomy.mute.x - roomy.solo.x, 19);
    // Stereo at 48 high (23-point rows): the name stays, the chips shrink.
    const ChannelRowLayout stereo = channelRowLayout(44, 23, 10);
    ASSERT_TRUE(stereo.label);
    EXPECT_EQ(stereo.solo.height, 12);
    // Eight channels at 160 (18.25-point rows): chips only.
    EXPECT_FALSE(channelRowLayout(44, 18.25, 10).label);
}

// A mouse click anywhere in the container and a programmatic click each fire onClick once.
TEST(ClickableContainer, AnyClickReports) {
    ClickableContainer c;
    c.resize(100, 16);
    int clicks = 0;
    c.onClick = [&] { ++clicks; };
    QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(90, 8));
    c.click(); // what a screen reader's press action does
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(c.cursor().shape(), Qt::PointingHandCursor);
}

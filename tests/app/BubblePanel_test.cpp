// The bubble window on the offscreen screen: placement beside the pointer in desktop coordinates,
// the user's drag remembered (and the panel's own moves not), reset, fitting (by itself when rows
// change, never taller than the screen, always on it) and fading out.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>

#include "app/AppDelegate.h"
#include "app/BubblePanel.h"
#include "support/Fixtures.h"
#include "support/QtWait.h"
#include "ui/BubbleContentView.h"
#include "ui/ElidedLabel.h"
#include "ui/IconButton.h"
#include "../ui/RowOverlap.h"
#include "ui/UserDefaults.h"

#include <QScrollArea>
#include <QScrollBar>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class BubblePanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.path().string()));
        UserDefaults::open()->clear();
        // The placement cases need a bubble shorter than the offscreen screen: the loudness panel
        // starts collapsed.
        UserDefaults::open()->setValue(QStringLiteral("loudnessCollapsed"), true);
        screen = QGuiApplication::primaryScreen()->availableGeometry();
    }
    TempDir dir;
    QRect screen;
};

void drag(QWidget* grabbed, QPoint from, QPoint to) {
    const QPointF local = grabbed->mapFromGlobal(from);
    auto send = [grabbed, local](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, local, QPointF(global), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(grabbed, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

} // namespace

TEST_F(BubblePanelTest, OpensBesideThePointerThenWhereTheUserDraggedIt) {
    BubblePanel panel;
    const QPoint pointer = screen.topLeft() + QPoint(100, 100);
    panel.show(pointer);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.geometry(), QRect(pointer + QPoint(16, 16), QSize(300, 240)));
    EXPECT_FALSE(UserDefaults::open()->contains(BubblePanel::topLeftKey)) << "own moves are not stored";

    // Dragging by a label's background moves the panel and stores its corner in y-up coordinates.
    const QPoint grab = panel.geometry().topLeft() + QPoint(150, 40);
    drag(panel.contentViewCustom->subtitleLabel, grab, grab + QPoint(60, 30));
    const QPoint dragged = pointer + QPoint(16 + 60, 16 + 30);
    EXPECT_EQ(panel.pos(), dragged);
    const double primaryBottom = QGuiApplication::primaryScreen()->geometry().bottom() + 1;
    EXPECT_EQ(UserDefaults::open()->value(BubblePanel::topLeftKey).toList(),
              (QVariantList{double(dragged.x()), primaryBottom - dragged.y()}));

    // Fitting moves the bottom edge only and is not stored.
    panel.fitToContent();
    EXPECT_EQ(panel.pos(), dragged);
    EXPECT_EQ(panel.width(), 300);
    EXPECT_GE(panel.height(), 120);
    EXPECT_EQ(UserDefaults::open()->value(BubblePanel::topLeftKey).toList()[1].toDouble(), primaryBottom - dragged.y());

    // The next file opens at the stored corner, wherever the pointer is.
    panel.show(screen.topLeft() + QPoint(400, 300));
    EXPECT_EQ(panel.pos(), dragged);

    // A row inside the scrolled part drags the panel too: the press passes through the scroll area.
    QWidget* scrolledRow = panel.contentViewCustom->qualityReason;
    const QPoint rowGrab = scrolledRow->mapToGlobal(QPoint(5, 2));
    drag(scrolledRow, rowGrab, rowGrab + QPoint(-20, 10));
    EXPECT_EQ(panel.pos(), dragged + QPoint(-20, 10));

    // "Reset bubble position" forgets it.
    AppDelegate delegate;
    delegate.resetPosition();
    panel.show(pointer);
    EXPECT_EQ(panel.pos(), pointer + QPoint(16, 16));
}

TEST_F(BubblePanelTest, AStoredCornerOffEveryScreenIsIgnored) {
    UserDefaults::open()->setValue(BubblePanel::topLeftKey, QVariantList{100000.0, 100000.0});
    BubblePanel panel;
    const QPoint pointer = screen.topLeft() + QPoint(50, 50);
    panel.show(pointer);
    EXPECT_EQ(panel.pos(), pointer + QPoint(16, 16));
}

TEST_F(BubblePanelTest, NearTheScreenEdgesItStaysOnScreen) {
    BubblePanel panel;
    // Near the bottom right: pulled in from the right edge and placed above the pointer.
    const QPoint pointer = screen.bottomRight() - QPoint(100, 50);
    panel.show(pointer);
    EXPECT_EQ(panel.geometry().right() + 1, screen.right() + 1 - 8);
    EXPECT_EQ(panel.geometry().bottom() + 1, pointer.y() - 16);
}

TEST_F(BubblePanelTest, HidingFadesOutThenLeavesTheScreen) {
    BubblePanel panel;
    panel.show(screen.topLeft() + QPoint(10, 10));
    panel.hide();
    EXPECT_TRUE(panel.isVisible()) << "still fading";
    EXPECT_TRUE(waitUntil([&] { return !panel.isVisible(); }, 3000));

    // Showing again while a fade-out runs keeps the panel up.
    panel.show(screen.topLeft() + QPoint(10, 10));
    panel.hide();
    panel.show(screen.topLeft() + QPoint(10, 10));
    spin(BubblePanel::fadeOutMs + 100);
    EXPECT_TRUE(panel.isVisible());
}

namespace {

Analysis sixChannelsWithIssues() {
    Analysis a;
    a.file = FileInfo{std::string("Forest 5.1.wav"), 1.0, std::string("/x/Forest 5.1.wav")};
    a.audio = AudioInfo{62.0, 48000, 6, 24, std::string("WAV")};
    a.flags = FlagsInfo{};
    a.flags->too_short = true;
    a.flags->possibly_corrupt = true;
    a.flags->proprietary_metadata = true;
    return a;
}

std::vector<UCSCandidate> fourCandidates() {
    const UCSCandidate c{"AMBIENCE", "Forest", "Dawn", "", "AMBForst_Dawn Chorus_JD.wav", 0.8, "birds"};
    return {c, c, c, c};
}

} // namespace

TEST_F(BubblePanelTest, ContentTallerThanTheScreenScrollsInsideABubbleOfTheScreensHeight) {
    UserDefaults::open()->setValue(QStringLiteral("loudnessCollapsed"), false);
    BubblePanel panel;
    BubbleContentView* view = panel.contentViewCustom;
    view->showLoading(QStringLiteral("Forest 5.1.wav"));
    panel.show(screen.topLeft() + QPoint(40, 40));
    view->configure(sixChannelsWithIssues(), std::nullopt);
    view->toggleFlagDetails();
    view->showCandidates(fourCandidates());
    panel.fitToContent();
    ASSERT_GT(view->fittingHeight(), screen.height());
    EXPECT_EQ(panel.height(), screen.height());
    EXPECT_TRUE(screen.contains(panel.geometry())) << panel.geometry().y();

    // The title and the transport stay in the bubble; the rows below them scroll.
    EXPECT_TRUE(waitUntil([&] { return view->scrollArea->verticalScrollBar()->isVisible(); }, 3000));
    EXPECT_TRUE(panel.rect().contains(QRect(view->titleLabel->mapTo(&panel, QPoint(0, 0)), view->titleLabel->size())));
    EXPECT_TRUE(panel.rect().contains(QRect(view->playButton->mapTo(&panel, QPoint(0, 0)), view->playButton->size())));
    EXPECT_TRUE(rowFaults(*view).empty()) << joined(rowFaults(*view));
}

TEST_F(BubblePanelTest, RowChangesRefitThePanelBesideThePointerByThemselves) {
    BubblePanel panel;
    BubbleContentView* view = panel.contentViewCustom;
    // Near the bottom: the bubble opens above the pointer, its bottom 16 over it.
    const QPoint pointer(screen.left() + 100, screen.bottom() - 40);
    view->showLoading(QStringLiteral("Forest 5.1.wav"));
    panel.show(pointer);
    Analysis a = sixChannelsWithIssues();
    a.audio->channels = 2;
    view->configure(a, std::nullopt);
    panel.fitToContent();
    const int bottom = pointer.y() - 16; // the panel's bottom edge, exclusive
    EXPECT_EQ(panel.geometry().bottom() + 1, bottom);

    // Candidates, then the issue details: no call from the shell, the panel follows, and it grows
    // upwards, away from the pointer, for as long as it fits above it.
    auto settled = [&] {
        const int wanted = std::min(std::max(120, view->fittingHeight()), screen.height());
        return panel.height() == wanted;
    };
    view->showCandidates(fourCandidates());
    ASSERT_TRUE(waitUntil(settled, 3000));
    EXPECT_EQ(panel.geometry().bottom() + 1, bottom);
    view->toggleFlagDetails();
    ASSERT_TRUE(waitUntil(settled, 3000));
    EXPECT_TRUE(screen.contains(panel.geometry()));
    if (panel.height() <= bottom - screen.top()) EXPECT_EQ(panel.geometry().bottom() + 1, bottom);
    else EXPECT_EQ(panel.geometry().top(), screen.top());
    EXPECT_TRUE(rowFaults(*view).empty()) << joined(rowFaults(*view));

    // Fewer rows: it shrinks, still beside the pointer.
    view->clearCandidates();
    view->toggleFlagDetails();
    ASSERT_TRUE(waitUntil(settled, 3000));
    EXPECT_EQ(panel.geometry().bottom() + 1, bottom);
    EXPECT_FALSE(UserDefaults::open()->contains(BubblePanel::topLeftKey)) << "own moves are not stored";
}

TEST_F(BubblePanelTest, AStoredCornerIsKeptOnTheScreen) {
    // The corner's strip is on the screen, but a 240-high panel below it would not be.
    const double primaryBottom = QGuiApplication::primaryScreen()->geometry().bottom() + 1;
    const QPoint corner(screen.right() - 60, screen.bottom() - 30);
    UserDefaults::open()->setValue(BubblePanel::topLeftKey, QVariantList{double(corner.x()), primaryBottom - corner.y()});
    BubblePanel panel;
    panel.show(screen.center());
    EXPECT_TRUE(screen.contains(panel.geometry())) << panel.geometry().x() << "," << panel.geometry().y();
    EXPECT_EQ(panel.geometry().right(), screen.right());
    EXPECT_EQ(panel.geometry().bottom(), screen.bottom());
}

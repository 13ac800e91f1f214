// The bubble window on the offscreen screen: placement beside the pointer in desktop coordinates,
// the user's drag remembered (and the panel's own moves not), reset, fitting and fading out.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>

#include "app/AppDelegate.h"
#include "app/BubblePanel.h"
#include "app/UserDefaults.h"
#include "support/Fixtures.h"
#include "support/QtWait.h"
#include "ui/BubbleContentView.h"
#include "ui/ElidedLabel.h"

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

// A screen reader reads how many children the bubble's scroll area has, then asks for each by index in
// later calls; the scroll bar may go in between (the rows fit again, the bubble is hidden). An index
// that names no child any more must answer none, not crash the app.

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <functional>

#include <gtest/gtest.h>

#include "ui/ScrollAreaAccessible.h"

using namespace quorvel;

namespace {

TEST(ScrollAreaAccessible, ChildrenFollowTheScrollBarAndStaleIndexesAnswerNone) {
    ScrollAreaAccessible::install();
    struct Case {
        const char* what;
        std::function<void(QScrollArea&, QLabel&)> change;
    };
    const Case cases[] = {
        {"the rows fit again",
         [](QScrollArea&, QLabel& rows) {
             rows.setText(QStringLiteral("row"));
             QApplication::processEvents();
         }},
        {"the window is hidden", [](QScrollArea& area, QLabel&) { area.hide(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QScrollArea area;
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setWidgetResizable(true);
        auto* rows = new QLabel(QStringLiteral("row\n").repeated(40));
        area.setWidget(rows);
        area.resize(200, 120);
        area.show();
        QApplication::processEvents();
        ASSERT_TRUE(area.verticalScrollBar()->isVisible());

        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&area);
        ASSERT_NE(iface, nullptr);
        // As Qt presents a scroll area: the viewport, then the container of the scroll bar that shows.
        ASSERT_EQ(iface->childCount(), 2);
        QAccessibleInterface* viewport = iface->child(0);
        QAccessibleInterface* bar = iface->child(1);
        ASSERT_NE(viewport, nullptr);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(viewport->object(), area.viewport());
        EXPECT_EQ(bar->object(), area.verticalScrollBar()->parentWidget());
        EXPECT_EQ(iface->indexOfChild(bar), 1);
        EXPECT_EQ(viewport->parent(), iface);

        c.change(area, *rows);
        EXPECT_FALSE(area.verticalScrollBar()->isVisible());
        EXPECT_EQ(iface->childCount(), 1);
        EXPECT_EQ(iface->child(0), viewport);
        EXPECT_EQ(iface->indexOfChild(viewport), 0);
        EXPECT_EQ(iface->indexOfChild(bar), -1);
        // The index read before the change, and others that name no child: none, and no crash.
        for (int index : {1, 2, 3, 64, -1}) {
            SCOPED_TRACE(index);
            EXPECT_EQ(iface->child(index), nullptr);
        }
    }
}

} // namespace

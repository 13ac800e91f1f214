#pragma once
// What assistive technology (a screen reader, anything that reads the accessibility tree over AT-SPI)
// sees of a scroll area: its viewport, the container of each scroll bar that shows, and a corner
// widget that shows, in that order, as Qt presents them.
//
// Such a client reads the number of children first and asks for each by its index later, in separate
// calls; in between the bubble's scroll bar may have gone (the rows fit again, the window was hidden).
// Qt's own interface for scroll areas then reads past the end of its list of children and the app
// crashes. This one answers an index that no longer names a child with none.

#include <QAccessibleWidget>

class QAbstractScrollArea;

namespace quorvel {

class ScrollAreaAccessible : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    // Makes every scroll area of the application use this interface. Call once the QApplication exists
    // and before any scroll area is asked for its interface (Qt keeps the first one it made).
    static void install();

private:
    QWidgetList children() const;
};

} // namespace quorvel

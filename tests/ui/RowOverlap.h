#pragma once
// The bubble's layout invariant: no two visible controls share an area on screen, and every visible
// control lies inside the view (inside the scrolled content, for the rows of a scroll area). A control is a widget a layout places; containers that only group controls
// (plain widgets with a layout, the issue row, the scroll area's content) are looked into instead.

#include <QLayout>
#include <QScrollArea>
#include <QWidget>

#include <string>
#include <vector>

#include "ui/ClickableContainer.h"

namespace quorvel::test {

struct PlacedControl {
    const QWidget* widget;
    QRect rect;    // in the coordinates of the view that was checked
    QRect shown;   // the part on screen: a scroll area shows its content through its viewport
    QRect bounds;  // where it must lie: the view, or the whole content of a scroll area
};

inline bool isGrouping(const QWidget* w) {
    return w->layout() && (w->metaObject() == &QWidget::staticMetaObject || qobject_cast<const ClickableContainer*>(w));
}

inline void collectControls(const QLayout* layout, const QWidget* view, QRect clip, QRect bounds,
                            std::vector<PlacedControl>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (const QLayout* nested = item->layout()) {
            collectControls(nested, view, clip, bounds, out);
            continue;
        }
        const QWidget* w = item->widget();
        if (!w || !w->isVisibleTo(view)) continue;
        if (const auto* scroll = qobject_cast<const QScrollArea*>(w); scroll && scroll->widget() && scroll->widget()->layout()) {
            const QWidget* port = scroll->viewport();
            const QWidget* content = scroll->widget();
            collectControls(content->layout(), view, clip.intersected(QRect(port->mapTo(view, QPoint(0, 0)), port->size())),
                            QRect(content->mapTo(view, QPoint(0, 0)), content->size()), out);
        } else if (isGrouping(w)) {
            collectControls(w->layout(), view, clip, bounds, out);
        } else {
            const QRect r(w->mapTo(view, QPoint(0, 0)), w->size());
            if (!r.isEmpty()) out.push_back({w, r, r.intersected(clip), bounds});
        }
    }
}

inline std::vector<PlacedControl> placedControls(const QWidget& view) {
    std::vector<PlacedControl> out;
    if (view.layout()) collectControls(view.layout(), &view, view.rect(), view.rect(), out);
    return out;
}

inline std::string describe(const PlacedControl& c) {
    const QString name = c.widget->objectName().isEmpty() ? c.widget->accessibleName() : c.widget->objectName();
    return std::string(c.widget->metaObject()->className()) + " \"" + name.left(24).toStdString() + "\" at (" +
           std::to_string(c.rect.x()) + "," + std::to_string(c.rect.y()) + " " + std::to_string(c.rect.width()) + "x" +
           std::to_string(c.rect.height()) + ")";
}

// Empty when the invariant holds, else one line per fault.
inline std::vector<std::string> rowFaults(const QWidget& view) {
    std::vector<std::string> faults;
    const auto controls = placedControls(view);
    for (size_t i = 0; i < controls.size(); ++i) {
        if (!controls[i].bounds.contains(controls[i].rect)) faults.push_back(describe(controls[i]) + " outside the view");
        for (size_t j = i + 1; j < controls.size(); ++j)
            if (controls[i].shown.intersects(controls[j].shown))
                faults.push_back(describe(controls[i]) + " overlaps " + describe(controls[j]));
    }
    return faults;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

} // namespace quorvel::test

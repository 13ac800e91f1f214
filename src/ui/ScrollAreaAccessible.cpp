#include "ui/ScrollAreaAccessible.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace quorvel {

namespace {

QAccessibleInterface* scrollAreaFactory(const QString& className, QObject* object) {
    // Only the scroll areas Qt would give its own scroll-area interface; the subclasses it knows better
    // (text edits, item views) are matched under their own names first.
    if (className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea")) return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(object);
    return area ? new ScrollAreaAccessible(area) : nullptr;
}

} // namespace

ScrollAreaAccessible::ScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

void ScrollAreaAccessible::install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // Factories installed later are asked first, before Qt's own.
    QAccessible::installFactory(scrollAreaFactory);
}

QWidgetList ScrollAreaAccessible::children() const {
    QWidgetList list;
    auto* area = qobject_cast<QAbstractScrollArea*>(widget());
    if (!area) return list;
    if (QWidget* viewport = area->viewport()) list.append(viewport);
    for (const QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
        if (bar && bar->isVisible() && bar->parentWidget()) list.append(bar->parentWidget());
    if (QWidget* corner = area->cornerWidget(); corner && corner->isVisible()) list.append(corner);
    return list;
}

int ScrollAreaAccessible::childCount() const { return int(children().size()); }

QAccessibleInterface* ScrollAreaAccessible::child(int index) const {
    const QWidgetList list = children();
    return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
}

int ScrollAreaAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child || !child->object() || !child->object()->isWidgetType()) return -1;
    return int(children().indexOf(static_cast<QWidget*>(child->object())));
}

} // namespace quorvel

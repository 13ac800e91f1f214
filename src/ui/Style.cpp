#include "ui/Style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

namespace quorvel::Style {

QColor colour(Rgb c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); }

namespace {
QFont sized(QFont f, double points, QFont::Weight weight) {
    f.setPointSizeF(points * 72.0 / 96.0);
    f.setWeight(weight);
    return f;
}
} // namespace

QFont font(double points, QFont::Weight weight) { return sized(QApplication::font(), points, weight); }

QFont monospacedFont(double points, QFont::Weight weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), points, weight);
}

void setTextColour(QWidget* widget, Rgb c) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour(c));
    p.setColor(QPalette::ButtonText, colour(c));
    widget->setPalette(p);
}

QColor textColour(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

} // namespace quorvel::Style

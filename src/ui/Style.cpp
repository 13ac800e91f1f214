/*
 * Turns palette Rgb values into Qt colours, fonts and button style sheets for the bubble's views.
 * Fonts start from the application font or the system fixed font and change only size and weight.
 * Button looks come entirely from style sheets built as text, with colours written in CSS rgba
 * form. roundedButton and setCheckedTint build the same sheet, so a later setCheckedTint replaces
 * the whole sheet but keeps the bezel.
 */
#include "ui/Style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

namespace quorvel::Style {

QColor colour(Rgb c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); }

namespace {
QFont sized(QFont f, double points, QFont::Weight weight) {
    // Points of a 1× screen become typographic points: 12 gives 9 pt, which renders as 12 px at 96
    // dpi.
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
    // Setting both roles lets one call colour labels (WindowText) and buttons (ButtonText);
    // textColour reads back only WindowText.
    p.setColor(QPalette::WindowText, colour(c));
    p.setColor(QPalette::ButtonText, colour(c));
    widget->setPalette(p);
}

QColor textColour(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

namespace {

QString css(Rgb c, double alphaScale = 1.0) {
    // Channels are rounded to 0…255, so 0.9 gives int(229.5 + 0.5) = 230. Alpha is scaled first:
    // full alpha with a scale of 0.28 gives int(71.4 + 0.5) = 71.
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(int(c.r * 255 + 0.5))
        .arg(int(c.g * 255 + 0.5))
        .arg(int(c.b * 255 + 0.5))
        .arg(int(c.a * alphaScale * 255 + 0.5));
}

QString roundedSheet(Rgb tint, const Rgb* checkedTint) {
    QString sheet = QStringLiteral(
                        "QPushButton { color: %1; background: rgba(255,255,255,22); border: 1px solid rgba(255,255,255,38);"
                        " border-radius: 5px; padding: 1px 6px; }"
                        "QPushButton:hover { background: rgba(255,255,255,38); }"
                        "QPushButton:pressed { background: rgba(255,255,255,60); }"
                        "QPushButton:disabled { color: rgba(255,255,255,80); background: rgba(255,255,255,10);"
                        " border-color: rgba(255,255,255,20); }")
                        .arg(css(tint));
    // The checked rule comes after the base rules. With a tint, it colours the text and border
    // fully and the fill at 28% alpha.
    if (checkedTint)
        sheet += QStringLiteral("QPushButton:checked { color: %1; background: %2; border: 1px solid %1; }")
                     .arg(css(*checkedTint), css(*checkedTint, 0.28));
    else
        sheet += QStringLiteral("QPushButton:checked { background: rgba(255,255,255,55); }");
    return sheet;
}

} // namespace

void roundedButton(QAbstractButton* button, Rgb tint, double points, QFont::Weight weight) {
    button->setFont(font(points, weight));
    button->setStyleSheet(roundedSheet(tint, nullptr));
    button->setCursor(Qt::ArrowCursor);
    button->setFocusPolicy(Qt::TabFocus);
}

void setCheckedTint(QAbstractButton* button, const Rgb* checkedTint, Rgb tint) {
    button->setStyleSheet(roundedSheet(tint, checkedTint));
}

void circularButton(QAbstractButton* button, Rgb tint, double points) {
    button->setFont(font(points, QFont::Bold));
    button->setCursor(Qt::ArrowCursor);
    button->setFocusPolicy(Qt::TabFocus);
    // The radius comes from the button's size at the time of the call, so the button must already
    // have its final size. The floor of 1 keeps the radius positive for a zero-size button.
    const int radius = std::max(1, std::min(button->width(), button->height()) / 2);
    button->setStyleSheet(QStringLiteral(
                              "QAbstractButton { color: %1; background: rgba(255,255,255,20); border: 1px solid rgba(255,255,255,40);"
                              " border-radius: %2px; padding: 0px; }"
                              "QAbstractButton:hover { background: rgba(255,255,255,45); }"
                              "QAbstractButton:pressed { background: rgba(255,255,255,70); }")
                              .arg(css(tint))
                              .arg(radius));
}

} // namespace quorvel::Style

#pragma once
// Colours and fonts of the bubble's views. Sizes are given in points of a 1× screen, the unit the
// layout numbers use, and converted so that they render at that many logical pixels at 96 dpi.

#include <QColor>
#include <QFont>

#include "ui/Palette.h"

class QWidget;

namespace quorvel::Style {

QColor colour(Rgb c);

QFont font(double points, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(double points, QFont::Weight weight = QFont::Normal);

// The text colour of a label or button (its palette's WindowText and ButtonText).
void setTextColour(QWidget* widget, Rgb c);
QColor textColour(const QWidget* widget);

} // namespace quorvel::Style

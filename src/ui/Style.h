#pragma once
// Colours and fonts of the bubble's views. Sizes are given in points of a 1× screen, the unit the
// layout numbers use, and converted so that they render at that many logical pixels at 96 dpi.

#include <QColor>
#include <QFont>

#include "ui/Palette.h"

class QAbstractButton;
class QWidget;

namespace quorvel::Style {

QColor colour(Rgb c);

QFont font(double points, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(double points, QFont::Weight weight = QFont::Normal);

// The text colour of a label or button (its palette's WindowText and ButtonText).
void setTextColour(QWidget* widget, Rgb c);
QColor textColour(const QWidget* widget);

// A push button with the rounded bezel on the bubble's dark ground, its title in `tint`. Checkable
// buttons show their on state with `checkedTint` (when given) as border and fill.
void roundedButton(QAbstractButton* button, Rgb tint, double points, QFont::Weight weight);
void setCheckedTint(QAbstractButton* button, const Rgb* checkedTint, Rgb tint);

// A small circular button ("✕", "+", "–") on the dark ground.
void circularButton(QAbstractButton* button, Rgb tint, double points);

} // namespace quorvel::Style

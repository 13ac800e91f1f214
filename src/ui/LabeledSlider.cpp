#include "ui/LabeledSlider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/Style.h"

namespace quorvel {

namespace {
// Ten thousand hours in milliseconds still fits the slider's int.
int toMs(double seconds) { return int(std::llround(std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, 3.6e7) * 1000.0)); }
} // namespace

// Shows seconds on a QSlider counted in whole milliseconds. setRange and setValue convert through
// toMs with signals blocked, so only the user's moves reach onChanged, converted back to seconds.
// Set the range before the value, because the slider clamps any value into its current range.
LabeledSlider::LabeledSlider(const QString& title, QWidget* parent) : QWidget(parent) {
    titleLabel = new QLabel(title, this);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(Style::font(8, QFont::DemiBold));
    Style::setTextColour(titleLabel, Palette::grey(0.45));
    valueLabel = new QLabel(this);
    valueLabel->setTextFormat(Qt::PlainText);
    valueLabel->setFont(Style::monospacedFont(9, QFont::Medium));
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Style::setTextColour(valueLabel, Palette::cyan);

    slider = new QSlider(Qt::Horizontal, this);
    slider->setAccessibleName(title);
    slider->setFixedHeight(14);
    slider->setCursor(Qt::ArrowCursor);
    slider->setFocusPolicy(Qt::TabFocus);
    slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 3px; background: rgba(255,255,255,50); border-radius: 1px; }"
        "QSlider::sub-page:horizontal { background: rgba(0,230,255,140); border-radius: 1px; }"
        "QSlider::handle:horizontal { width: 10px; height: 10px; margin: -4px 0; border-radius: 5px;"
        " background: rgb(220,220,225); }"
        "QSlider::handle:horizontal:disabled { background: rgb(110,110,115); }"
        "QSlider::sub-page:horizontal:disabled { background: rgba(255,255,255,40); }"));
    // Starts with a span of 0 to 10 ms, so the slider has a non-empty range until the owner sets
    // one.
    setRange(0, 0.01);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(titleLabel);
    top->addStretch(1);
    top->addWidget(valueLabel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addLayout(top);
    column->addWidget(slider);

    connect(slider, &QSlider::valueChanged, this, [this](int ms) {
        if (onChanged) onChanged(ms / 1000.0);
    });
}

void LabeledSlider::setRange(double minimum, double maximum) {
    // Narrowing the range can move the value, which would emit valueChanged. The blocker keeps
    // that from reaching onChanged.
    const QSignalBlocker block(slider);
    slider->setRange(toMs(minimum), toMs(maximum));
    // A span of 60 s is 60000 ms, which gives arrow steps of 300 ms and page steps of 6000 ms.
    // Spans under 200 ms still step by 1 ms.
    slider->setSingleStep(std::max(1, toMs(maximum - minimum) / 200));
    slider->setPageStep(std::max(1, toMs(maximum - minimum) / 10));
}

void LabeledSlider::setValue(double seconds) {
    const QSignalBlocker block(slider);
    slider->setValue(toMs(seconds));
}

double LabeledSlider::value() const { return slider->value() / 1000.0; }

} // namespace quorvel

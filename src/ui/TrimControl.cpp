/*
 * Builds the trim editor and sends every user action through a TrimEdit rule that changes `model`.
 * apply() then acts on the returned Outcome: it refreshes the controls from the model, reports
 * (start, end) through onChanged and shows any message in the hint. The model is the one shared
 * state, and refresh() rewrites every slider, field, lock and the hint from it, so no control
 * keeps a value of its own. The mark buttons do nothing until `playheadSeconds` is set.
 */
#include "ui/TrimControl.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/ElidedLabel.h"
#include "ui/IconButton.h"
#include "ui/LabeledSlider.h"
#include "ui/Style.h"
#include "ui/TimeText.h"

namespace quorvel {

namespace {

// fromStdString reads the bytes as UTF-8, which the TimeText and TrimEdit texts rely on for their
// dashes and quotes.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The colour becomes the field's text colour. The disabled rule greys the field, so a value held
// by a lock looks inert.
QLineEdit* makeField(QWidget* parent, Rgb colour, const QString& name) {
    auto* f = new QLineEdit(parent);
    f->setFont(Style::monospacedFont(11, QFont::DemiBold));
    f->setAlignment(Qt::AlignCenter);
    f->setAccessibleName(name);
    // Keeps only the stylesheet's cyan focus border, without the platform's own focus ring around
    // it.
    f->setAttribute(Qt::WA_MacShowFocusRect, false);
    const QColor c = Style::colour(colour);
    f->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: rgba(0,0,0,70); border: 1px solid rgba(255,255,255,40);"
                                    " border-radius: 5px; padding: 1px 2px; selection-background-color: rgba(0,230,255,90); }"
                                    "QLineEdit:focus { border-color: rgba(0,230,255,150); }"
                                    "QLineEdit:disabled { color: rgba(255,255,255,90); background: rgba(255,255,255,8); }")
                         .arg(c.name()));
    return f;
}

// Starts checkable and unlocked. refresh() later swaps the symbol, tint and accessible description
// to match the model. For example, caption "NEW LENGTH" gives the tip "Lock new length".
IconButton* makeLock(QWidget* parent, const QString& caption) {
    auto* b = new IconButton(QStringLiteral("lock.open"), Palette::grey(0.5), parent);
    b->setCheckable(true);
    b->setFixedSize(16, 14);
    const QString tip = QStringLiteral("Lock ") + caption.toLower();
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAccessibleDescription(QStringLiteral("Unlocked"));
    return b;
}

QPushButton* miniButton(QWidget* parent, const QString& title, Rgb tint, QFont::Weight weight) {
    auto* b = new QPushButton(title, parent);
    Style::roundedButton(b, tint, 9, weight);
    // Appended after the style set by roundedButton, so this tighter padding and radius follow its
    // rules.
    b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { padding: 0px 4px; border-radius: 4px; }"));
    b->setFixedHeight(16);
    return b;
}

} // namespace

TrimControl::TrimControl(QWidget* parent) : QWidget(parent) {
    startSlider = new LabeledSlider(QStringLiteral("TRIM IN"), this);
    endSlider = new LabeledSlider(QStringLiteral("TRIM OUT"), this);
    startField = makeField(this, Palette::orange, QStringLiteral("Start"));
    endField = makeField(this, Palette::orange, QStringLiteral("End"));
    lengthField = makeField(this, Palette::cyan, QStringLiteral("New length"));
    lockStart = makeLock(this, QStringLiteral("START"));
    lockEnd = makeLock(this, QStringLiteral("END"));
    lockLength = makeLock(this, QStringLiteral("NEW LENGTH"));

    hint = new ElidedLabel(Qt::ElideRight, 1, this);
    hint->setFont(Style::font(8.5));
    Style::setTextColour(hint, Palette::grey(0.6));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    auto* sliders = new QHBoxLayout;
    sliders->setSpacing(10);
    sliders->addWidget(startSlider, 1);
    sliders->addWidget(endSlider, 1);
    column->addLayout(sliders);

    auto* fields = new QHBoxLayout;
    fields->setSpacing(6);
    // One column per value: caption on the left, lock on the right of the same line, and the field
    // below. Stretch 1 on each column makes the three share the width equally.
    auto addColumn = [this, fields](const QString& caption, QLineEdit* field, IconButton* lock) {
        auto* label = new QLabel(caption, this);
        label->setFont(Style::font(8, QFont::DemiBold));
        Style::setTextColour(label, Palette::grey(0.5));
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(label);
        line->addStretch(1);
        line->addWidget(lock);
        auto* col = new QVBoxLayout;
        col->setSpacing(1);
        col->addLayout(line);
        col->addWidget(field);
        fields->addLayout(col, 1);
    };
    addColumn(QStringLiteral("START"), startField, lockStart);
    addColumn(QStringLiteral("END"), endField, lockEnd);
    addColumn(QStringLiteral("NEW LENGTH"), lengthField, lockLength);
    column->addLayout(fields);

    auto* presets = new QHBoxLayout;
    presets->setSpacing(3);
    for (size_t i = 0; i < presetSeconds.size(); ++i) {
        const int s = presetSeconds[i];
        auto* b = miniButton(this, QString::number(s) + QStringLiteral("s"), Palette::white, QFont::Medium);
        b->setToolTip(QStringLiteral("Make the trim exactly %1 seconds, from the start point").arg(s));
        b->setProperty("tag", s);
        presetButtons[i] = b;
        presets->addWidget(b);
        // `s` is captured by value, so each button reports its own preset length.
        connect(b, &QPushButton::clicked, this, [this, s] { presetTapped(s); });
    }
    presets->addStretch(1);
    presets->addSpacing(1);
    markInButton = miniButton(this, QStringLiteral("In ◂"), Palette::orange, QFont::DemiBold);
    markInButton->setToolTip(QStringLiteral("Set the start to where the playhead is"));
    markInButton->setAccessibleName(QStringLiteral("Set start to playhead"));
    markOutButton = miniButton(this, QStringLiteral("▸ Out"), Palette::orange, QFont::DemiBold);
    markOutButton->setToolTip(QStringLiteral("Set the end to where the playhead is"));
    markOutButton->setAccessibleName(QStringLiteral("Set end to playhead"));
    auto* marks = new QHBoxLayout;
    marks->setSpacing(4);
    marks->addWidget(markInButton);
    marks->addWidget(markOutButton);
    presets->addLayout(marks);
    column->addLayout(presets);
    column->addWidget(hint);

    // A drag goes through the same rule as a typed value. When the edge is locked the model stays
    // put, and the refresh puts the slider back.
    startSlider->onChanged = [this](double v) { apply(TrimEdit::setEdge(model, TrimEdit::Target::start, v)); };
    endSlider->onChanged = [this](double v) { apply(TrimEdit::setEdge(model, TrimEdit::Target::end, v)); };
    for (QLineEdit* f : {startField, endField, lengthField})
        connect(f, &QLineEdit::editingFinished, this, [this, f] { fieldCommitted(f); });
    for (IconButton* b : {lockStart, lockEnd, lockLength})
        connect(b, &IconButton::toggled, this, [this, b] { lockToggled(b); }); // also a screen reader's "Toggle"
    connect(markInButton, &QPushButton::clicked, this, [this] { markIn(); });
    connect(markOutButton, &QPushButton::clicked, this, [this] { markOut(); });

    // Shows the default model at once. With duration 0 the sliders span 0 to 0.01 and the hint is
    // empty.
    refresh();
}

// Start is clamped into [0, D]. End becomes max(start + 0.01, min(D, end)), so the minimum length
// wins over an end before the start. For example, D = 10 and set(3, 2) gives 3 to 3.01. It reports
// even when nothing moved.
void TrimControl::set(double start, double end) {
    const double D = model.duration;
    model.start = std::max(std::min(D, start), 0.0);
    model.end = std::max(model.start + TrimModel::minimumLength, std::min(D, end));
    refresh();
    if (onChanged) onChanged(model.start, model.end);
}

void TrimControl::refresh() {
    const TrimModel& m = model;
    // The 0.01 floor gives the sliders a nonzero span before a file with a duration is shown.
    for (LabeledSlider* s : {startSlider, endSlider}) s->setRange(0, std::max(0.01, m.duration));
    startSlider->setValue(m.start);
    startSlider->valueLabel->setText(qs(TimeText::format(m.start)));
    endSlider->setValue(m.end);
    endSlider->valueLabel->setText(qs(TimeText::format(m.end)));

    startField->setText(qs(TimeText::format(m.start)));
    endField->setText(qs(TimeText::format(m.end)));
    lengthField->setText(qs(TimeText::format(m.end - m.start)));
    // Long texts show their beginning rather than wherever the cursor was left.
    for (QLineEdit* f : {startField, endField, lengthField}) f->setCursorPosition(0);

    startSlider->setEnabled(!m.lockStart);
    startField->setEnabled(!m.lockStart);
    endSlider->setEnabled(!m.lockEnd);
    endField->setEnabled(!m.lockEnd);
    // Mirrors setLength's early return. With the length locked, or both edges locked, a typed
    // length could change nothing.
    lengthField->setEnabled(!(m.lockLength || (m.lockStart && m.lockEnd)));

    // The signals are blocked so that setChecked does not emit toggled and re-enter lockToggled
    // while the model is being shown.
    auto showLock = [](IconButton* b, bool locked) {
        const QSignalBlocker quiet(b);
        b->setChecked(locked);
        b->setSymbol(locked ? QStringLiteral("lock.fill") : QStringLiteral("lock.open"));
        b->setTint(locked ? Palette::orange : Palette::grey(0.5));
        b->setAccessibleDescription(locked ? QStringLiteral("Locked") : QStringLiteral("Unlocked"));
    };
    showLock(lockStart, m.lockStart);
    showLock(lockEnd, m.lockEnd);
    showLock(lockLength, m.lockLength);

    // Undoes the orange of showMessage, so a message lasts only until the next refresh.
    Style::setTextColour(hint, Palette::grey(0.6));
    hint->setText(qs(TrimEdit::summary(m)));
}

void TrimControl::showMessage(const std::string& message) {
    Style::setTextColour(hint, Palette::orange);
    hint->setText(qs(message));
}

// The order matters. Refresh first writes the summary into the hint, and the message then replaces
// it. In the reverse order the message would be erased at once.
void TrimControl::apply(const TrimEdit::Outcome& outcome) {
    if (outcome.refresh) refresh();
    if (outcome.notify && onChanged) onChanged(model.start, model.end);
    if (outcome.message) showMessage(*outcome.message);
}

// The field it came from chooses the rule, so all three fields share this one handler.
void TrimControl::fieldCommitted(QLineEdit* field) {
    const QString typed = field->text();
    const auto value = TimeText::parse(typed.toStdString());
    if (!value) {
        // Unreadable text leaves the model alone and does not report. The refresh puts the model's
        // value back into the field before the message is shown.
        refresh();
        showMessage(TrimEdit::unreadableMessage(typed.toStdString()));
        return;
    }
    if (field == startField) apply(TrimEdit::setEdge(model, TrimEdit::Target::start, *value));
    else if (field == endField) apply(TrimEdit::setEdge(model, TrimEdit::Target::end, *value));
    else if (field == lengthField) apply(TrimEdit::setLengthField(model, *value));
}

// Only the lock flag changes, so the range is not reported. The refresh updates which controls are
// enabled.
void TrimControl::lockToggled(IconButton* button) {
    const bool on = button->isChecked();
    if (button == lockStart) model.lockStart = on;
    else if (button == lockEnd) model.lockEnd = on;
    else if (button == lockLength) model.lockLength = on;
    refresh();
}

void TrimControl::presetTapped(int seconds) { apply(TrimEdit::preset(model, seconds)); }

void TrimControl::markIn() {
    // Without a playhead source the press does nothing. Otherwise the playhead time goes through
    // the same clamping and lock rules as a slider drag.
    if (!playheadSeconds) return;
    apply(TrimEdit::setEdge(model, TrimEdit::Target::start, playheadSeconds()));
}

void TrimControl::markOut() {
    if (!playheadSeconds) return;
    apply(TrimEdit::setEdge(model, TrimEdit::Target::end, playheadSeconds()));
}

} // namespace quorvel

#pragma once
// The trim range editor: "TRIM IN" and "TRIM OUT" sliders, typed start, end and length fields with
// their locks, length presets, marks from the playhead and a one-line hint. Every user edit applies a
// TrimModel rule, refreshes the controls and reports (start, end).

#include <QWidget>
#include <array>
#include <functional>

#include "ui/TrimModel.h"

class QLineEdit;
class QPushButton;

namespace quorvel {

class ElidedLabel;
class IconButton;
class LabeledSlider;

class TrimControl : public QWidget {
    Q_OBJECT
public:
    explicit TrimControl(QWidget* parent = nullptr);

    TrimModel model;
    std::function<void(double, double)> onChanged;
    std::function<double()> playheadSeconds;

    // Sets the range regardless of the locks (used by "Trim Silence"), refreshes and reports it.
    void set(double start, double end);
    // Brings every control in line with the model.
    void refresh();

    LabeledSlider* startSlider;
    LabeledSlider* endSlider;
    QLineEdit* startField;
    QLineEdit* endField;
    QLineEdit* lengthField;
    IconButton* lockStart;
    IconButton* lockEnd;
    IconButton* lockLength;
    std::array<QPushButton*, 5> presetButtons{};
    QPushButton* markInButton;
    QPushButton* markOutButton;
    ElidedLabel* hint;

    static constexpr std::array<int, 5> presetSeconds = {5, 10, 15, 30, 60};

    void fieldCommitted(QLineEdit* field);
    void lockToggled(IconButton* button);
    void presetTapped(int seconds);
    void markIn();
    void markOut();

private:
    void apply(const TrimEdit::Outcome& outcome);
    void showMessage(const std::string& message);
};

} // namespace quorvel

#pragma once
// A titled horizontal slider over seconds: the title and a value label above, the slider below.
// The slider steps in milliseconds; the owner writes the value label.

#include <QWidget>
#include <functional>

class QLabel;
class QSlider;

namespace quorvel {

class LabeledSlider : public QWidget {
    Q_OBJECT
public:
    explicit LabeledSlider(const QString& title, QWidget* parent = nullptr);

    // Range and value in seconds; neither reports through onChanged.
    void setRange(double minimum, double maximum);
    void setValue(double seconds);
    double value() const;

    QSlider* slider;
    QLabel* titleLabel;
    QLabel* valueLabel;
    std::function<void(double)> onChanged;
};

} // namespace quorvel

#pragma once
// A label that never widens its row: it wraps at word boundaries up to a maximum number of lines and
// elides what does not fit (at the tail or in the middle). text() stays the full text.

#include <QLabel>
#include <QStringList>

namespace quorvel {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, int maximumLines = 1, QWidget* parent = nullptr);

    // The lines as drawn at the given width.
    QStringList visibleLines(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maximumLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int heightForLines(int lines) const;

    Qt::TextElideMode mode;
    int maximumLines;
};

} // namespace quorvel

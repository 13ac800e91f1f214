#pragma once
// A label that never widens its row: it wraps at word boundaries up to a maximum number of lines and
// elides what does not fit (at the tail or in the middle). text() stays the full text, and while
// part of it is cut, pointing at the label shows the whole of it (unless a tooltip of its own is set).

#include <QLabel>
#include <QStringList>

namespace quorvel {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, int maximumLines = 1, QWidget* parent = nullptr);

    // The lines as drawn at the given width.
    QStringList visibleLines(int width) const;
    // Whether the text drawn at the label's width leaves part of it out.
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maximumLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QStringList layoutLines(int width, bool* elided) const;
    int heightForLines(int lines) const;

    Qt::TextElideMode mode;
    int maximumLines;
};

} // namespace quorvel

/*
 * Draws its own text from the lines layoutLines returns, so painting, the height for a given width
 * and the check for cut text all use the same layout. Text wraps and elides only up to
 * maximumLines, and text() keeps the full string. The tooltip shows that full string only while
 * the layout at the current width leaves part of it out.
 */
#include "ui/ElidedLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QTextLayout>

#include <algorithm>

namespace quorvel {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, int maximumLines, QWidget* parent)
    : QLabel(parent), mode(mode), maximumLines(std::max(1, maximumLines)) {
    setTextFormat(Qt::PlainText);
    // Ignored horizontally, so the row gives the label its width and the text never asks for more.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QStringList ElidedLabel::visibleLines(int width) const { return layoutLines(width, nullptr); }

bool ElidedLabel::isElided() const {
    bool elided = false;
    layoutLines(contentsRect().width(), &elided);
    return elided;
}

QStringList ElidedLabel::layoutLines(int width, bool* elided) const {
    const QFontMetrics fm(font());
    QString t = text();
    // With no room at all, a non-empty text counts as elided and an empty one does not.
    if (elided) *elided = !t.isEmpty() && width <= 0;
    if (t.isEmpty() || width <= 0) return {};
    if (maximumLines == 1) {
        // One line cannot show breaks, so each newline becomes a space before eliding.
        t.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString shown = fm.elidedText(t, mode, width);
        if (elided) *elided = shown != t;
        return {shown};
    }

    QTextLayout layout(t, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList out;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With maximumLines 3, the first two wrapped lines stay as laid out and the third takes
        // everything from its start onward. Text that ends before that line leaves elided false.
        if (out.size() == maximumLines - 1) {
            // The last allowed line takes the rest of the text, elided to the width.
            QString rest = t.mid(line.textStart());
            rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
            const QString shown = fm.elidedText(rest, mode, width);
            if (elided) *elided = shown != rest;
            out << shown;
            break;
        }
        out << t.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

int ElidedLabel::heightForLines(int lines) const {
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    // An empty label keeps the height of one line, so rows do not jump while a file loads.
    lines = std::max(1, lines);
    // The first line costs its font height and each further line the line spacing. Three lines are
    // height plus two spacings, plus the top and bottom margins.
    return fm.height() + (lines - 1) * fm.lineSpacing() + m.top() + m.bottom();
}

int ElidedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return heightForLines(int(visibleLines(width - m.left() - m.right()).size()));
}

QSize ElidedLabel::sizeHint() const {
    const int w = std::max(width(), 1);
    // The width hint measures at most the first 40 characters, so a long text asks for a bounded
    // width.
    return {QFontMetrics(font()).horizontalAdvance(text().left(40)), hasHeightForWidth() ? heightForWidth(w) : heightForLines(1)};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, heightForLines(1)}; }

bool ElidedLabel::event(QEvent* event) {
    // A tooltip set by the owner takes the normal path. Otherwise returning true keeps QLabel from
    // showing anything, and the full text appears only while it is cut.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (isElided()) QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        else QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    const QRect r = contentsRect();
    const QFontMetrics fm(font());
    int y = r.top();
    for (const QString& line : visibleLines(r.width())) {
        // Only the horizontal part of the alignment is used. Each line is centred vertically in a
        // box one font height tall, and the boxes step down by the line spacing.
        p.drawText(QRect(r.left(), y, r.width(), fm.height()), int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}

} // namespace quorvel

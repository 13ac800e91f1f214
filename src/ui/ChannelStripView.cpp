/*
 * Lays out the channel column in three layers. Free functions compute each row's rectangle and
 * where a row puts its name and solo/mute chips. ChannelRow applies that layout on every resize.
 * ChannelStripView rebuilds its rows in configure() and re-places them on resize. A chip toggle
 * travels from the chip to its row and then to the strip's callback as (channel index, new state);
 * each hop checks a QPointer, so a toggle arriving after its receiver has been destroyed is
 * dropped.
 */
#include "ui/ChannelStripView.h"

#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <tuple>

#include "ui/ContentText.h"
#include "ui/Style.h"
#include "ui/ToggleChip.h"

namespace quorvel {

namespace {
constexpr double chipSize = 16, minimumChip = 10, chipSpacing = 3, labelSpacing = 2, inset = 1;
constexpr double rowSpacing = 2;
} // namespace

ChannelRowLayout channelRowLayout(double w, double h, double labelHeight) {
    // Each chip takes half the inner width less the gap between chips, capped at 16. For example,
    // a 40-point row has inner width 38 and chip width min(16, 17.5) = 16; a 30-point row gets (28
    // − 3) / 2 = 12.5.
    const double inner = std::max(0.0, w - 2 * inset);
    const double chipWidth = std::max(0.0, std::min(chipSize, (inner - chipSpacing) / 2));
    auto chips = [&](double top, double side) {
        const double lineWidth = 2 * chipWidth + chipSpacing;
        // The pair is centred on the full width, so the inset only affects the label.
        const double x = (w - lineWidth) / 2;
        return std::pair{RectD{x, top, chipWidth, side}, RectD{x + chipWidth + chipSpacing, top, chipWidth, side}};
    };
    ChannelRowLayout out;
    double chip = chipSize, gap = labelSpacing;
    // When a row is too short for the name, a 2-point gap and full chips, the gap drops to 1 and
    // the chips take the remaining height. With a 12-point label, h 24 leaves chips 11 high and
    // the name stays. At h 20 only 7 would be left, below the 10-point minimum, so the name is
    // dropped.
    if (h < labelHeight + labelSpacing + chipSize) {
        gap = 1;
        chip = h - labelHeight - gap;
    }
    if (chip >= minimumChip) {
        const double total = labelHeight + gap + chip;
        // The name and chips are centred vertically as one block.
        const double top = (h - total) / 2;
        out.label = RectD{inset, top, inner, labelHeight};
        std::tie(out.solo, out.mute) = chips(top + labelHeight + gap, chip);
    } else {
        // Without the name, the chips are as tall as the row up to 16 and centred in it; their
        // width is unchanged.
        const double side = std::max(0.0, std::min(chipSize, h));
        std::tie(out.solo, out.mute) = chips((h - side) / 2, side);
    }
    return out;
}

RectD channelRowRect(int i, int count, double width, double height) {
    // A count of zero or less is treated as one row, so the division never uses zero. For example,
    // height 100 with 4 rows gives (100 − 6) / 4 = 23.5 per row, and row i starts at i × 25.5.
    const int n = std::max(count, 1);
    const double rowHeight = std::max(0.0, (height - rowSpacing * (n - 1)) / n);
    return {0, i * (rowHeight + rowSpacing), width, rowHeight};
}

ChannelRow::ChannelRow(int index, const QString& name, QWidget* parent) : QWidget(parent), index(index) {
    label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Style::font(8, QFont::DemiBold));
    label->setAlignment(Qt::AlignCenter);
    Style::setTextColour(label, Palette::grey(0.55));
    // Track names (iXML) often differ only at their end ("Boom 1", "Boom 2"): cut in the middle, and
    // the whole name in the tooltips, also the chips', since a short row shows no name at all.
    label->setToolTip(name);
    // 42 is only a first width; resizeEvent elides again to the label's real width.
    label->setText(label->fontMetrics().elidedText(name, Qt::ElideMiddle, 42));
    label->setAccessibleName(QStringLiteral("Channel ") + name);

    soloChip = new ToggleChip(QStringLiteral("S"), {1.0, 0.85, 0.2}, this);
    soloChip->setToolTip(QStringLiteral("Solo ") + name);
    soloChip->setAccessibleName(QStringLiteral("Solo channel ") + name);
    muteChip = new ToggleChip(QStringLiteral("M"), Palette::orange, this);
    muteChip->setToolTip(QStringLiteral("Mute ") + name);
    muteChip->setAccessibleName(QStringLiteral("Mute channel ") + name);

    // The chip's callback may run after this row is gone, so it goes through a QPointer and does
    // nothing once the row has been destroyed.
    QPointer<ChannelRow> self(this);
    soloChip->onToggle = [self](bool on) {
        if (self && self->onSoloToggle) self->onSoloToggle(self->index, on);
    };
    muteChip->onToggle = [self](bool on) {
        if (self && self->onMuteToggle) self->onMuteToggle(self->index, on);
    };
}

void ChannelRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const ChannelRowLayout l = channelRowLayout(width(), height(), label->fontMetrics().height());
    auto toRect = [](const RectD& r) { return QRectF(r.x, r.y, r.width, r.height).toRect(); };
    label->setVisible(l.label.has_value());
    if (l.label) {
        label->setGeometry(toRect(*l.label));
        // The text is re-elided from the tooltip, which keeps the full name, because the label's
        // own text may already be cut.
        label->setText(label->fontMetrics().elidedText(label->toolTip(), Qt::ElideMiddle, label->width()));
    }
    soloChip->setGeometry(toRect(l.solo));
    muteChip->setGeometry(toRect(l.mute));
    // Chips squeezed down to the row's height stay readable with a smaller letter.
    QFont f = Style::font(l.solo.height < 14 ? 7.5 : 9, QFont::Bold);
    soloChip->setFont(f);
    muteChip->setFont(f);
}

ChannelStripView::ChannelStripView(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Channels"));
}

void ChannelStripView::configure(int channelCount, const std::vector<std::string>& trackNames) {
    // Old rows are hidden at once so they vanish immediately, and are deleted later through the
    // event loop rather than here.
    for (ChannelRow* row : rows) {
        row->hide();
        row->deleteLater();
    }
    rows.clear();
    // A negative count builds no rows. Names beyond the count are ignored.
    const auto labels = ContentText::channelLabels(std::max(channelCount, 0), trackNames);
    QPointer<ChannelStripView> self(this);
    for (int i = 0; i < int(labels.size()); ++i) {
        auto* row = new ChannelRow(i, QString::fromStdString(labels[size_t(i)]), this);
        row->onSoloToggle = [self](int index, bool on) {
            if (self && self->onSoloToggle) self->onSoloToggle(index, on);
        };
        row->onMuteToggle = [self](int index, bool on) {
            if (self && self->onMuteToggle) self->onMuteToggle(index, on);
        };
        rows.push_back(row);
        // Children added after the parent is shown start hidden in Qt, so each row must be shown
        // explicitly.
        row->show();
    }
    // New rows get their geometry now instead of waiting for the next resize.
    placeRows();
}

void ChannelStripView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRows();
}

void ChannelStripView::placeRows() {
    for (size_t i = 0; i < rows.size(); ++i) {
        const RectD r = channelRowRect(int(i), int(rows.size()), width(), height());
        rows[i]->setGeometry(QRectF(r.x, r.y, r.width, r.height).toRect());
    }
}

} // namespace quorvel

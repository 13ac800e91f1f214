#include "ui/EditableWaveformView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "ui/Style.h"
#include "ui/WaveformDrawing.h"

namespace quorvel {

namespace {

using namespace WaveformDrawing;

// The drawing rules are y-up; the toolkit is y-down.
QRectF flipped(const RectD& r, double height) { return QRectF(r.x, height - r.y - r.height, r.width, r.height); }

void strokeSegments(QPainter& p, const std::vector<Segment>& segments, Rgb colour, double height, QVector<QLineF>& lines) {
    if (segments.empty()) return;
    lines.resize(qsizetype(segments.size()));
    for (size_t k = 0; k < segments.size(); ++k) {
        const Segment& s = segments[k];
        lines[qsizetype(k)] = QLineF(s.x, height - s.y1, s.x, height - s.y2);
    }
    p.setPen(QPen(Style::colour(colour), envelopeWidth, Qt::SolidLine, Qt::FlatCap));
    p.drawLines(lines);
}

} // namespace

EditableWaveformView::EditableWaveformView(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Waveform"));
    setAccessibleDescription(QStringLiteral("Click or drag to move the playhead"));
    setMinimumHeight(24);
    setCursor(Qt::ArrowCursor);

    auto makeButton = [this](const QString& text, const QString& name) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setFixedSize(16, 16);
        b->setAccessibleName(name);
        Style::circularButton(b, Palette::grey(0.85), 9);
        return b;
    };
    gainUpButton = makeButton(QStringLiteral("+"), QStringLiteral("Increase waveform gain"));
    gainDownButton = makeButton(QStringLiteral("–"), QStringLiteral("Decrease waveform gain"));
    connect(gainUpButton, &QToolButton::clicked, this, [this] {
        if (onGainIncrease) onGainIncrease();
    });
    connect(gainDownButton, &QToolButton::clicked, this, [this] {
        if (onGainDecrease) onGainDecrease();
    });
}

void EditableWaveformView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const double W = width(), H = height();
    gainUpButton->setGeometry(flipped(gainUpFrame(W, H), H).toRect());
    gainDownButton->setGeometry(flipped(gainDownFrame(W, H), H).toRect());
}

void EditableWaveformView::paintEvent(QPaintEvent*) {
    const double W = width(), H = height();
    QPainter p(this);
    p.fillRect(rect(), Style::colour(background));

    Input in;
    in.width = W;
    in.height = H;
    in.channels = &channelData;
    in.spectrogramCount = int(spectrogramImages.size());
    in.progress = progress;
    in.manualGain = manualGain;
    in.loudestFraction = loudestFraction;
    in.trimStart = trimStart;
    in.trimEnd = trimEnd;
    in.muted = &mutedChannels;
    in.soloed = &soloedChannels;
    const Scene s = scene(in);

    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QVector<QLineF> lines;
    for (size_t i = 0; i < s.lanes.size(); ++i) {
        const Lane& lane = s.lanes[i];
        if (!lane.drawn) continue;
        const QRectF laneRect = flipped(lane.rect, H);
        p.save();
        p.setClipRect(laneRect); // an envelope never spills into its neighbour
        if (lane.spectrogram && !spectrogramImages[i].isNull()) {
            p.setOpacity(spectrogramOpacity);
            p.drawImage(laneRect, spectrogramImages[i]);
            p.setOpacity(1.0);
        }
        strokeSegments(p, lane.played, playedColour, H, lines);
        strokeSegments(p, lane.unplayed, unplayedColour, H, lines);
        p.restore();
        if (lane.dim) p.fillRect(laneRect, Style::colour(*lane.dim));
    }

    for (const RectD& shade : s.trimShades) p.fillRect(flipped(shade, H), Style::colour(trimShade));
    p.setPen(QPen(Style::colour(trimEdge), trimEdgeWidth, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QLineF(s.trimStartX, 0, s.trimStartX, H));
    p.drawLine(QLineF(s.trimEndX, 0, s.trimEndX, H));

    if (s.loudest) {
        QPainterPath tri;
        tri.moveTo((*s.loudest)[0].x, H - (*s.loudest)[0].y);
        tri.lineTo((*s.loudest)[1].x, H - (*s.loudest)[1].y);
        tri.lineTo((*s.loudest)[2].x, H - (*s.loudest)[2].y);
        tri.closeSubpath();
        p.fillPath(tri, Style::colour(loudestColour));
    }

    p.setPen(QPen(Style::colour(playheadColour), playheadWidth, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QLineF(s.playheadX, 0, s.playheadX, H));
}

void EditableWaveformView::seekTo(QPointF position) {
    const double H = height();
    const auto fraction = seekFraction({position.x(), H - position.y()}, width(), H);
    if (fraction && onSeek) onSeek(*fraction);
}

void EditableWaveformView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    seekTo(event->position());
    event->accept();
}

void EditableWaveformView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    seekTo(event->position());
    event->accept();
}

} // namespace quorvel

/*
 * A widget that draws per-channel waveform envelopes over optional spectrograms, then a playhead,
 * trim range, loudest marker, clip ticks and cue lines, and turns mouse input into seeks, lane
 * focus and frequency-axis choices through callbacks. Geometry comes from WaveformDrawing's scene
 * in y-up coordinates and is flipped to the toolkit's y-down space. Drawing is cached in tiers: a
 * ground image (background and spectrograms), a played and an unplayed layer copied from it, and a
 * marks layer, each rebuilt only when its own key changes. paintEvent lays the unplayed layer,
 * crops the played layer per lane up to the playhead, adds the marks layer, then draws trim,
 * loudest marker and playhead live. setMarkers bumps a generation counter so the marks layer is
 * rebuilt on the next paint.
 */
#include "ui/EditableWaveformView.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/Style.h"
#include "ui/WaveformDrawing.h"

namespace quorvel {

namespace {

using namespace WaveformDrawing;

// The drawing rules are y-up; the toolkit is y-down.
QRectF flipped(const RectD& r, double height) { return QRectF(r.x, height - r.y - r.height, r.width, r.height); }

// Strokes one path of vertical 1-point segments into the image, as one shape: where segments
// overlap, the colour is laid on once, not once per segment. Done per device-pixel column (the
// segments that touch a column cover its width by their summed overlap and its height by their
// joint extent, with partial end pixels), which costs a pass over the segments and one over the
// covered pixels instead of a rasterised line each.
void strokeSegments(QImage& image, const std::vector<Segment>& segments, Rgb colour, double height, const QRectF& clip,
                    std::vector<float>& cover, std::vector<float>& tops, std::vector<float>& bottoms) {
    // cover, tops and bottoms are caller-owned scratch buffers, reassigned here so that one
    // allocation serves every lane and both layers in renderLayers.
    if (segments.empty()) return;
    const double d = image.devicePixelRatio();
    const int columns = image.width();
    cover.assign(size_t(columns), 0.f);
    tops.assign(size_t(columns), std::numeric_limits<float>::infinity());
    bottoms.assign(size_t(columns), -std::numeric_limits<float>::infinity());
    // A segment covers the device-pixel span [X − half, X + half) horizontally.
    const double half = 0.5 * envelopeWidth * d;
    for (const Segment& seg : segments) {
        // ya is the segment's upper end and yb its lower end, in y-down device pixels.
        const double ya = (height - std::max(seg.y1, seg.y2)) * d, yb = (height - std::min(seg.y1, seg.y2)) * d;
        if (!(yb > ya)) continue; // a flat-capped segment of no length covers nothing
        const double X = seg.x * d, a = X - half, b = X + half;
        // Columns touched by [a, b): with d = 1, X = 10.3 and half = 0.5, a = 9.8 and b = 10.8, so
        // c0 = 9 and c1 = 10, with overlaps 0.2 and 0.8.
        const int c0 = std::max(0, int(std::floor(a))), c1 = std::min(columns - 1, int(std::ceil(b)) - 1);
        for (int c = c0; c <= c1; ++c) {
            const double overlap = std::min(b, c + 1.0) - std::max(a, double(c));
            if (overlap <= 0) continue;
            // Overlaps add up per column, while tops and bottoms keep only the outermost extent,
            // so segments stacked in one column fill the span between them.
            cover[size_t(c)] += float(overlap);
            tops[size_t(c)] = std::min(tops[size_t(c)], float(ya));
            bottoms[size_t(c)] = std::max(bottoms[size_t(c)], float(yb));
        }
    }
    // The lane rectangle in device pixels; nothing is painted above or below it.
    const double clipTop = clip.top() * d, clipBottom = clip.bottom() * d;
    const QColor qc = Style::colour(colour);
    const float cr = float(qc.redF()), cg = float(qc.greenF()), cb = float(qc.blueF()), ca = float(qc.alphaF());
    for (int c = 0; c < columns; ++c) {
        if (cover[size_t(c)] <= 0) continue;
        // Capped at 1 so that several overlapping segments never lay the colour on more than
        // fully.
        const float horizontal = std::min(cover[size_t(c)], 1.f);
        const double top = std::max(double(tops[size_t(c)]), clipTop), bottom = std::min(double(bottoms[size_t(c)]), clipBottom);
        if (!(bottom > top)) continue;
        // Rows touched by [top, bottom); the first and last rows get only their fractional
        // vertical coverage.
        const int r0 = std::max(0, int(std::floor(top))), r1 = std::min(image.height() - 1, int(std::ceil(bottom)) - 1);
        for (int r = r0; r <= r1; ++r) {
            const double vertical = std::min(bottom, r + 1.0) - std::max(top, double(r));
            if (vertical <= 0) continue;
            // Coverage is the colour's own alpha times the horizontal and vertical fractions of
            // the pixel that are covered.
            const float alpha = ca * horizontal * float(vertical);
            // Both layers are built as Format_ARGB32_Premultiplied images, so each pixel is one
            // QRgb.
            QRgb* px = reinterpret_cast<QRgb*>(image.scanLine(r)) + c;
            // Source-over on premultiplied pixels.
            const float keep = 1.f - alpha;
            // The source is premultiplied by alpha and the existing pixel scaled by 1 − alpha; the
            // +0.5 rounds, and the results are capped at 255.
            const int red = int(cr * alpha * 255.f + qRed(*px) * keep + 0.5f);
            const int green = int(cg * alpha * 255.f + qGreen(*px) * keep + 0.5f);
            const int blue = int(cb * alpha * 255.f + qBlue(*px) * keep + 0.5f);
            const int al = int(alpha * 255.f + qAlpha(*px) * keep + 0.5f);
            *px = qRgba(std::min(red, 255), std::min(green, 255), std::min(blue, 255), std::min(al, 255));
        }
    }
}

} // namespace

EditableWaveformView::EditableWaveformView(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Waveform"));
    setAccessibleDescription(QStringLiteral("Click or drag to move the playhead"));
    setMinimumHeight(24);
    setCursor(Qt::ArrowCursor);
    // Tracking delivers mouseMoveEvent without a pressed button, which the cue hover needs.
    setMouseTracking(true); // cue labels show on hover

    // Round 16×16 tool buttons placed over the waveform.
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
    // The buttons only report presses; the gain itself changes when manualGain is set from
    // outside.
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
    // The button frames come from the drawing rules in y-up form and are flipped into widget
    // coordinates.
    gainUpButton->setGeometry(flipped(gainUpFrame(W, H), H).toRect());
    gainDownButton->setGeometry(flipped(gainDownFrame(W, H), H).toRect());
}

namespace {

// Channels match when the counts agree and every channel's max and min members compare equal;
// nothing else in a channel affects the cache.
bool sameChannels(const std::vector<WaveformChannel>& a, const std::vector<WaveformChannel>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].max != b[i].max || a[i].min != b[i].min) return false;
    return true;
}

} // namespace

// True when nothing the played and unplayed layers were drawn from has changed; progress, trim and
// the loudest marker are not part of the key because paintEvent draws them live or crops by them.
bool EditableWaveformView::layersCurrent(double dpr) const {
    if (layerKey.size != size() || layerKey.dpr != dpr || layerKey.manualGain != manualGain ||
        layerKey.muted != mutedChannels || layerKey.soloed != soloedChannels || layerKey.focused != focusedChannel ||
        layerKey.images.size() != spectrogramImages.size())
        return false;
    for (size_t i = 0; i < spectrogramImages.size(); ++i)
        if (layerKey.images[i] != spectrogramImages[i].cacheKey()) return false;
    return sameChannels(layerKey.channelData, channelData);
}

void EditableWaveformView::renderLayers(double dpr) {
    const double W = width(), H = height();
    Input in;
    in.width = W;
    in.height = H;
    in.channels = &channelData;
    in.spectrogramCount = int(spectrogramImages.size());
    in.manualGain = manualGain;
    in.muted = &mutedChannels;
    in.soloed = &soloedChannels;
    in.focused = focusedChannel;
    // With full progress the scene puts every segment in the played list, so both layers stroke
    // the same segments and differ only in colour.
    in.progress = 1.0; // every segment in the played list
    const Scene s = scene(in);

    // The ground and spectrograms are the same in both layers: drawn once, then copied.
    std::vector<qint64> imageKeys;
    for (const QImage& img : spectrogramImages) imageKeys.push_back(img.cacheKey());
    std::vector<bool> lanes;
    for (const Lane& lane : s.lanes) lanes.push_back(lane.drawn && lane.spectrogram);
    // The ground depends only on size, pixel ratio, the spectrogram images and which lanes show
    // one; gain, mute or solo changes reuse it unless they change that set of lanes.
    if (ground.isNull() || groundSize != size() || groundDpr != dpr || groundImages != imageKeys || groundLanes != lanes) {
        // Rounded up so that a fractional device size still has room for the last partial pixel.
        ground = QImage(QSize(int(std::ceil(W * dpr)), int(std::ceil(H * dpr))), QImage::Format_ARGB32_Premultiplied);
        ground.setDevicePixelRatio(dpr);
        ground.fill(Qt::transparent);
        groundSize = size();
        groundDpr = dpr;
        groundImages = imageKeys;
        groundLanes = lanes;
        QPainter p(&ground);
        p.fillRect(QRectF(0, 0, W, H), Style::colour(background));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(spectrogramOpacity);
        // Lane i's spectrogram is image i; a null image leaves that lane with only the background.
        for (size_t i = 0; i < s.lanes.size(); ++i)
            if (s.lanes[i].drawn && s.lanes[i].spectrogram && !spectrogramImages[i].isNull())
                p.drawImage(flipped(s.lanes[i].rect, H), spectrogramImages[i]);
    }
    std::vector<float> cover, tops, bottoms;
    for (QImage* layer : {&playedLayer, &unplayedLayer}) {
        const bool played = layer == &playedLayer;
        *layer = ground.copy();
        layer->setDevicePixelRatio(dpr);
        for (const Lane& lane : s.lanes)
            if (lane.drawn) // an envelope never spills out of its lane
                strokeSegments(*layer, lane.played, played ? playedColour : unplayedColour, H, flipped(lane.rect, H), cover,
                               tops, bottoms);
        QPainter p(layer);
        for (const Lane& lane : s.lanes)
            if (lane.drawn && lane.dim) p.fillRect(flipped(lane.rect, H), Style::colour(*lane.dim));
    }

    // The key is stored only after both layers are complete.
    layerKey.size = size();
    layerKey.dpr = dpr;
    layerKey.channelData = channelData;
    layerKey.images.clear();
    for (const QImage& img : spectrogramImages) layerKey.images.push_back(img.cacheKey());
    layerKey.manualGain = manualGain;
    layerKey.muted = mutedChannels;
    layerKey.soloed = soloedChannels;
    layerKey.focused = focusedChannel;
}

void EditableWaveformView::paintEvent(QPaintEvent*) {
    const double W = width(), H = height();
    QPainter p(this);
    // The device actually painted on (a window's backing store, or an image when rendered offscreen).
    const QPaintDevice* target = p.paintEngine() && p.paintEngine()->paintDevice() ? p.paintEngine()->paintDevice() : p.device();
    const double dpr = target->devicePixelRatioF();
    if (!layersCurrent(dpr)) renderLayers(dpr);

    // The unplayed lanes everywhere, then per lane the played image up to its playhead bucket: the
    // boundary sits half a bucket before the first unplayed bucket's line.
    p.drawImage(QPointF(0, 0), unplayedLayer);
    // A non-finite progress is drawn as the start of the file.
    const double progress = std::isfinite(this->progress) ? std::clamp(this->progress, 0.0, 1.0) : 0.0;
    const int n = int(channelData.size());
    for (int i = 0; i < n; ++i) {
        const WaveformChannel& ch = channelData[size_t(i)];
        if (!ch.max || !ch.min || ch.max->empty()) continue;
        const size_t count = ch.max->size();
        const double step = W / double(count);
        // Whole buckets before the playhead: 100 buckets at progress 0.25 gives 25.
        const auto played = size_t(progress * double(count));
        if (played == 0) continue;
        // With W = 200, 100 buckets (step 2) and 25 played, the boundary is 24.5 × 2 + 0.5 × 1 =
        // 49.5.
        const double boundary = std::min(W, (double(played) - 0.5) * step + 0.5 * std::min(step, 1.0));
        const RectD shown = shownLaneRect(i, n, focusedChannel, W, H);
        if (!(shown.height > 0)) continue;
        const QRectF lane = flipped(shown, H);
        const QRectF target(0, lane.top(), boundary, lane.height());
        // The source rectangle is in the layer's device pixels, the target in widget points.
        p.drawImage(target, playedLayer, QRectF(target.topLeft() * dpr, target.size() * dpr));
    }

    Input in;
    in.width = W;
    in.height = H;
    in.progress = progress;
    in.loudestFraction = loudestFraction;
    in.trimStart = trimStart;
    in.trimEnd = trimEnd;
    const Scene s = scene(in);
    // Clip ticks and cue lines change only with the marks, the lanes or the size: kept as an image.
    if (!clipRunsShown.empty() || !cuesShown.empty()) {
        MarksKey key{size(), dpr, marksGeneration, focusedChannel, {}};
        // The key records which lanes have data, because ticks are drawn only in those lanes.
        for (const WaveformChannel& ch : channelData) key.lanes.push_back(ch.max && ch.min && !ch.max->empty());
        if (key != marksKey || marksLayer.isNull()) {
            renderMarks(dpr, key.lanes);
            marksKey = std::move(key);
        }
        p.drawImage(QPointF(0, 0), marksLayer);
    }

    // Antialiasing applies only to the live overlays drawn from here on, not to the cached images.
    p.setRenderHint(QPainter::Antialiasing);
    for (const RectD& shade : s.trimShades) p.fillRect(flipped(shade, H), Style::colour(trimShade));
    p.setPen(QPen(Style::colour(trimEdge), trimEdgeWidth, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QLineF(s.trimStartX, 0, s.trimStartX, H));
    p.drawLine(QLineF(s.trimEndX, 0, s.trimEndX, H));

    // The loudest marker is a filled triangle whose three y-up points are flipped.
    if (s.loudest) {
        QPainterPath tri;
        tri.moveTo((*s.loudest)[0].x, H - (*s.loudest)[0].y);
        tri.lineTo((*s.loudest)[1].x, H - (*s.loudest)[1].y);
        tri.lineTo((*s.loudest)[2].x, H - (*s.loudest)[2].y);
        tri.closeSubpath();
        p.fillPath(tri, Style::colour(loudestColour));
    }

    // The playhead is drawn last, so it sits above every mark and shade.
    p.setPen(QPen(Style::colour(playheadColour), playheadWidth, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QLineF(s.playheadX, 0, s.playheadX, H));
}

void EditableWaveformView::renderMarks(double dpr, const std::vector<bool>& drawnLanes) {
    const double W = width(), H = height();
    marksLayer = QImage(QSize(int(std::ceil(W * dpr)), int(std::ceil(H * dpr))), QImage::Format_ARGB32_Premultiplied);
    marksLayer.setDevicePixelRatio(dpr);
    marksLayer.fill(Qt::transparent);
    QPainter p(&marksLayer);
    // Clip ticks at the top and bottom of their lane, then the cue lines across every lane.
    const QColor tick = Style::colour(clipTickColour);
    const int n = int(drawnLanes.size());
    // Bounded by both the lane count and the clip-run lists, so a shorter list just leaves lanes
    // without ticks.
    for (int i = 0; i < n && size_t(i) < clipRunsShown.size(); ++i) {
        if (!drawnLanes[size_t(i)]) continue;
        const RectD shown = shownLaneRect(i, n, focusedChannel, W, H);
        if (!(shown.height > 0)) continue;
        const QRectF lane = flipped(shown, H);
        // Ticks are at most half the lane tall, so the top and bottom ticks of a short lane never
        // overlap.
        const double h = std::min(clipTickHeight, lane.height() / 2);
        for (int c : clipColumns(clipRunsShown[size_t(i)], markerDuration, W)) {
            p.fillRect(QRectF(c, lane.top(), 1, h), tick);
            p.fillRect(QRectF(c, lane.bottom() - h, 1, h), tick);
        }
    }
    if (!cuesShown.empty()) {
        p.setPen(QPen(Style::colour(cueColour), cueWidth, Qt::SolidLine, Qt::FlatCap));
        for (double x : cueXs()) {
            if (x < 0) continue; // outside the file
            // Centred on a pixel column so that a 1-point line stays sharp.
            const double cx = std::floor(std::min(x, W - 1)) + 0.5;
            p.drawLine(QLineF(cx, 0, cx, H));
        }
    }
}

// Replaces all marks at once, forgets the hovered cue and rewrites the accessible description to
// name the clipping count and the cue labels.
void EditableWaveformView::setMarkers(std::vector<std::vector<ClipRun>> clipRuns, std::vector<Cue> cues, double duration) {
    clipRunsShown = std::move(clipRuns);
    cuesShown = std::move(cues);
    markerDuration = duration;
    // A new generation makes the next paint rebuild the marks layer even when size and lanes are
    // unchanged.
    ++marksGeneration;
    hoveredCue = -1;
    size_t runs = 0;
    for (const auto& lane : clipRunsShown) runs += lane.size();
    QStringList parts{QStringLiteral("Click or drag to move the playhead")};
    // For example "clipping marked in 3 places", or "1 place" for a single run.
    if (runs > 0) parts << QStringLiteral("clipping marked in %1 place%2").arg(runs).arg(runs == 1 ? "" : "s");
    if (!cuesShown.empty()) {
        QStringList names;
        for (const Cue& cue : cuesShown) names << cue.label;
        parts << QStringLiteral("cues: ") + names.join(QStringLiteral(", "));
    }
    setAccessibleDescription(parts.join(QStringLiteral("; ")));
    update();
}

std::vector<double> EditableWaveformView::cueXs() const {
    std::vector<double> xs;
    xs.reserve(cuesShown.size());
    for (const Cue& cue : cuesShown)
        // A cue outside the file is never hit and never drawn.
        xs.push_back(timeX(cue.seconds, markerDuration, width()).value_or(-1e9));
    return xs;
}

std::optional<size_t> EditableWaveformView::cueAt(double x) const { return WaveformDrawing::cueAt(cueXs(), x); }

void EditableWaveformView::seekTo(QPointF position) {
    const double H = height();
    // seekFraction works in y-up coordinates and may give nothing, in which case no seek is
    // reported.
    auto fraction = seekFraction({position.x(), H - position.y()}, width(), H);
    if (!fraction) return;
    // A click on a cue lands exactly on it.
    if (const auto cue = cueAt(position.x()); cue && markerDuration > 0)
        fraction = std::clamp(cuesShown[*cue].seconds / markerDuration, 0.0, 1.0);
    if (onSeek) onSeek(*fraction);
}

void EditableWaveformView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    event->accept();
    const double H = height();
    const int n = int(channelData.size());
    // A double click clears an existing focus; otherwise it focuses the lane under the pointer,
    // and only when there is more than one channel.
    if (focusedChannel) focusedChannel.reset();
    else if (n > 1) focusedChannel = laneAt(H - event->position().y(), n, std::nullopt, width(), H);
    update();
}

QMenu* EditableWaveformView::buildContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setAccessibleName(QStringLiteral("Waveform options"));
    auto* group = new QActionGroup(menu);
    // The two axes form an exclusive group, with the current axis checked.
    for (const auto& [axis, title] : {std::pair{FrequencyAxis::linear, QStringLiteral("Frequency axis: Linear")},
                                      std::pair{FrequencyAxis::logarithmic, QStringLiteral("Frequency axis: Logarithmic")}}) {
        QAction* action = menu->addAction(title);
        action->setCheckable(true);
        action->setChecked(axis == frequencyAxis);
        group->addAction(action);
        // The binding is copied into the capture; choosing the axis already in use does nothing,
        // so the callback fires only on a real change.
        connect(action, &QAction::triggered, this, [this, axis = axis] {
            if (axis == frequencyAxis) return;
            frequencyAxis = axis;
            if (onFrequencyAxisChosen) onFrequencyAxisChosen(axis);
        });
    }
    return menu;
}

void EditableWaveformView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = buildContextMenu(this);
    // A new menu is built for each request and deleted when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void EditableWaveformView::leaveEvent(QEvent* event) {
    // Clearing the hover lets the tooltip show again when the pointer re-enters over the same cue.
    hoveredCue = -1;
    QToolTip::hideText();
    QWidget::leaveEvent(event);
}

void EditableWaveformView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    seekTo(event->position());
    event->accept();
}

void EditableWaveformView::mouseMoveEvent(QMouseEvent* event) {
    // Without the left button held, movement only updates the hover, and the cursor and tooltip
    // change only when the cue under the pointer changes.
    if (!(event->buttons() & Qt::LeftButton)) {
        const auto cue = cueAt(event->position().x());
        const int now = cue ? int(*cue) : -1;
        if (now != hoveredCue) {
            hoveredCue = now;
            setCursor(cue ? Qt::PointingHandCursor : Qt::ArrowCursor);
            if (cue) QToolTip::showText(event->globalPosition().toPoint(), cuesShown[*cue].label, this);
            else QToolTip::hideText();
        }
        return QWidget::mouseMoveEvent(event);
    }
    // Dragging with the left button seeks continuously, snapping to cues as a click does.
    seekTo(event->position());
    event->accept();
}

} // namespace quorvel

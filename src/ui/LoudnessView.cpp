/*
 * Paints the loudness panel from the rules in LoudnessDrawing and keeps it usable with assistive
 * technology. paintEvent renders the whole panel into a cached image, redrawn only when its key
 * changes: size, pixel ratio, collapsed state, progress text or result. It then draws the playhead
 * over that image on every paint. Mouse-transparent proxy widgets laid over the header, copy
 * label, tiles, marks and status carry the accessible names. syncAccessibility refreshes them
 * before each paint and on each toggle, and placeProxies puts them on the rectangles the presses
 * are tested against.
 */
#include "ui/LoudnessView.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "analysis/LoudnessReport.h"
#include "ui/LoudnessDrawing.h"
#include "ui/Style.h"
#include "ui/UserDefaults.h"

namespace quorvel {

namespace {

using namespace LoudnessDrawing;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A button that draws nothing: the view paints its look.
class ProxyButton : public QAbstractButton {
public:
    // The pointer passes through these proxies and they take no focus. Their clicked connections
    // in the constructor are therefore their only route to an action.
    explicit ProxyButton(QWidget* parent) : QAbstractButton(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {}
};

class ProxyLabel : public QWidget {
public:
    // Holds only an accessible name and a place on the panel, and mouse events pass through it to
    // the view.
    explicit ProxyLabel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
};

// Text drawn with its top-left corner at (x, y), as the drawing rules place it.
void textAt(QPainter& p, double x, double y, const QString& text, const QFont& font, const QColor& colour) {
    p.setFont(font);
    p.setPen(colour);
    const QFontMetricsF fm(font);
    // The drawing rules give the top of the text, but drawText wants the baseline, so the ascent
    // is added.
    p.drawText(QPointF(x, y + fm.ascent()), text);
}

// "⧉ COPY". Few desktop fonts carry the two-squares glyph, so it is drawn as paths in the text's
// colour and size, followed by the word.
void drawCopyLabel(QPainter& p, double x, double y) {
    const QFont f = Style::font(8, QFont::DemiBold);
    const QColor c = Style::colour(Palette::withAlpha(Palette::cyan, 0.8));
    const QFontMetricsF fm(f);
    // The two squares span about the capital height and end just above the baseline. Each is
    // offset from the other by 35 % of the side.
    const double side = fm.capHeight() * 0.95, top = y + fm.ascent() - fm.capHeight();
    p.save();
    p.setPen(QPen(c, 1.0));
    p.setBrush(Qt::NoBrush);
    const double o = side * 0.35;
    p.drawRoundedRect(QRectF(x + 0.5, top + 0.5, side - o, side - o), 1, 1);
    p.drawRoundedRect(QRectF(x + 0.5 + o, top + 0.5 + o, side - o, side - o), 1, 1);
    p.restore();
    textAt(p, x + side + fm.horizontalAdvance(QLatin1Char(' ')) + 1, y, QStringLiteral("COPY"), f, c);
}

QPolygonF polygon(const std::vector<PointD>& pts) {
    QPolygonF poly;
    poly.reserve(qsizetype(pts.size()));
    for (const PointD& pt : pts) poly << QPointF(pt.x, pt.y);
    return poly;
}

} // namespace

LoudnessView::LoudnessView(QWidget* parent) : QWidget(parent) {
    // Restores the state toggleCollapsed saves, and is false when nothing is stored.
    collapsed = UserDefaults::open()->value(collapsedKey, false).toBool();
    setAccessibleName(QStringLiteral("Loudness"));
    setCursor(Qt::ArrowCursor);

    headerProxy = new ProxyButton(this);
    connect(headerProxy, &QAbstractButton::clicked, this, [this] { toggleCollapsed(); });
    copyProxy = new ProxyButton(this);
    copyProxy->setAccessibleName(QStringLiteral("Copy loudness report"));
    connect(copyProxy, &QAbstractButton::clicked, this, [this] {
        if (onCopy) onCopy();
    });
    for (auto& tile : tileProxies) tile = new ProxyLabel(this);
    for (size_t i = 0; i < markProxies.size(); ++i) {
        markProxies[i] = new ProxyButton(this);
        markProxies[i]->setAccessibleDescription(QStringLiteral("Move the playhead here"));
        // jumpToMark recomputes the marks, so an index past the current ones does nothing.
        connect(markProxies[i], &QAbstractButton::clicked, this, [this, i] { jumpToMark(i); });
    }
    statusProxy = new ProxyLabel(this);
    syncAccessibility();
}

std::string LoudnessView::reportText(const std::string& fileName) const {
    return LoudnessReport::reportText(result, fileName);
}

bool LoudnessView::event(QEvent* e) {
    // Every owner's update() ends in a paint; keep the accessible texts in step just before it.
    if (e->type() == QEvent::Paint) syncAccessibility();
    return QWidget::event(e);
}

void LoudnessView::syncAccessibility() {
    headerProxy->setAccessibleName(collapsed ? QStringLiteral("Show loudness details") : QStringLiteral("Hide loudness details"));
    headerProxy->setAccessibleDescription(qs(headerText(collapsed)));
    // Tiles are spoken only while the panel is expanded with a result. The copy proxy shows
    // whenever the panel is expanded.
    const bool expandedResult = !collapsed && result;
    copyProxy->setVisible(!collapsed);
    if (result) {
        const auto t = tiles(*result);
        for (size_t i = 0; i < t.size(); ++i) {
            tileProxies[i]->setAccessibleName(qs(t[i].accessibleName));
            tileProxies[i]->setVisible(expandedResult);
        }
    } else {
        for (QWidget* tile : tileProxies) tile->setVisible(false);
    }
    {
        // Only as many mark proxies as there are marks stay visible, and the rest lose their
        // names.
        const auto marks = result && !collapsed ? maximumMarks(*result, width(), height()) : std::vector<MaximumMark>{};
        for (size_t i = 0; i < markProxies.size(); ++i) {
            markProxies[i]->setVisible(i < marks.size());
            markProxies[i]->setAccessibleName(i < marks.size() ? qs(marks[i].text) : QString());
        }
    }
    // The status follows what is painted: the collapsed line, the measuring text, or the figures
    // and targets joined by a semicolon. Collapsed without a result, the status is empty and its
    // proxy hides.
    QString status;
    if (collapsed && result) status = qs(collapsedLine(*result));
    else if (!collapsed && !result) status = qs(measuringText(analysisProgress));
    else if (!collapsed && result) {
        status = qs(figuresLine(*result).text);
        if (auto targets = targetsLine(*result)) status += QStringLiteral("; ") + qs(*targets);
    }
    statusProxy->setAccessibleName(status);
    statusProxy->setVisible(!status.isEmpty());
    placeProxies();
}

void LoudnessView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeProxies();
}

void LoudnessView::placeProxies() {
    const double W = width(), H = height();
    // The header proxy stops 46 points short of the right edge and the copy proxy covers the last
    // 44, matching pressTarget.
    headerProxy->setGeometry(0, 0, std::max(0, int(W) - 46), int(headerHeight));
    copyProxy->setGeometry(int(W) - 44, 0, 44, int(headerHeight));
    for (size_t i = 0; i < tileProxies.size(); ++i) {
        const RectD r = tileRect(int(i), W);
        tileProxies[i]->setGeometry(QRectF(r.x, r.y, r.width, r.height).toRect());
    }
    statusProxy->setGeometry(0, int(headerHeight), int(W), std::max(0, int(H - headerHeight)));
    if (result) {
        const auto marks = maximumMarks(*result, W, H);
        for (size_t i = 0; i < marks.size() && i < markProxies.size(); ++i)
            markProxies[i]->setGeometry(QRectF(marks[i].x - markHitDistance, H - 10, 2 * markHitDistance, 10).toRect());
    }
}

namespace {

// Compares the listed scalar fields and both series, so any change among them invalidates the
// cached image.
bool sameResult(const std::optional<LoudnessResult>& a, const std::optional<LoudnessResult>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    auto fields = [](const LoudnessResult& r) {
        return std::tuple(r.integrated, r.lra, r.shortTermMax, r.momentaryMax, r.truePeakDB, r.samplePeakDB, r.rmsDB,
                          r.dcOffset, r.clippedSamples, r.loudestTime, r.shortTermMaxTime, r.silenceHead, r.silenceTail, r.duration, r.hopSeconds);
    };
    return fields(*a) == fields(*b) && a->momentary == b->momentary && a->shortTerm == b->shortTerm;
}

} // namespace

bool LoudnessView::panelCurrent(double dpr) const {
    return panelKey.size == size() && panelKey.dpr == dpr && panelKey.collapsed == collapsed &&
           panelKey.analysisProgress == analysisProgress && sameResult(panelKey.result, result);
}

void LoudnessView::paintEvent(QPaintEvent*) {
    const double W = width(), H = height();
    QPainter p(this);
    // Takes the pixel ratio from the paint engine's device when there is one, and from the
    // painter's device otherwise.
    const QPaintDevice* target = p.paintEngine() && p.paintEngine()->paintDevice() ? p.paintEngine()->paintDevice() : p.device();
    const double dpr = target->devicePixelRatioF();
    if (!panelCurrent(dpr)) {
        // Rounds up to whole device pixels, so width 301 at ratio 1.5 gives an image 452 pixels
        // wide.
        panel = QImage(QSize(int(std::ceil(W * dpr)), int(std::ceil(H * dpr))), QImage::Format_ARGB32_Premultiplied);
        panel.setDevicePixelRatio(dpr);
        panel.fill(Qt::transparent);
        QPainter pp(&panel);
        paintPanel(pp, W, H);
        // The key keeps its own copy of the result, so later comparisons see the state this image
        // was painted from.
        panelKey = {size(), dpr, collapsed, analysisProgress, result};
    }
    p.drawImage(QPointF(0, 0), panel);
    if (collapsed || !result) return;
    // Playhead over the graph band.
    const RectD g = graphRect(W, H);
    // The clamp keeps a wild progress to a finite coordinate, and the clip to the graph hides
    // positions outside it. A NaN or infinite progress draws at x 0.
    const double px = std::isfinite(progress) ? std::clamp(progress, -1.0, 2.0) * W : 0;
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(QRectF(g.x, g.y, g.width, g.height));
    p.setPen(QPen(Style::colour(playheadColour), 1));
    p.drawLine(QLineF(px, g.y, px, g.y + g.height));
}

void LoudnessView::paintPanel(QPainter& p, double W, double H) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(QRectF(0, 0, W, H));
    const QColor grayC = Style::colour(gray);

    // Collapsed with a result, the summary line replaces the header. Collapsed without one, only
    // the header is drawn.
    if (collapsed && result) {
        textAt(p, 0, 2, qs(collapsedLine(*result)), Style::monospacedFont(8.5, QFont::DemiBold),
               Style::colour(Palette::grey(0.75)));
        return;
    }
    textAt(p, 0, 2, qs(headerText(collapsed)), Style::font(8, QFont::DemiBold), grayC);
    if (collapsed) return;
    // Starts 40 points from the right edge, inside the 44-point copy area pressTarget uses.
    drawCopyLabel(p, W - 40, 2);

    if (!result) {
        const QFont f = Style::font(10);
        const QString text = qs(measuringText(analysisProgress));
        const double tw = QFontMetricsF(f).horizontalAdvance(text);
        // Centred horizontally, and placed 6 points above the panel's middle.
        textAt(p, (W - tw) / 2, H / 2 - 6, text, f, grayC);
        return;
    }
    const LoudnessResult& r = *result;

    const auto t = tiles(r);
    const QFont titleFont = Style::font(7, QFont::DemiBold);
    const QFont valueFont = Style::monospacedFont(12, QFont::DemiBold);
    const QFont unitFont = Style::font(7.5, QFont::Medium);
    const QFontMetricsF valueMetrics(valueFont);
    for (int i = 0; i < 8; ++i) {
        const RectD rect = tileRect(i, W);
        const Tile& tile = t[size_t(i)];
        p.setPen(Qt::NoPen);
        p.setBrush(Style::colour(tile.fill));
        p.drawRoundedRect(QRectF(rect.x, rect.y, rect.width, rect.height), 5, 5);
        p.save();
        p.setClipRect(QRectF(rect.x, rect.y, rect.width, rect.height)); // a long value stays in its tile
        textAt(p, rect.x + 6, rect.y + 3, qs(tile.title), titleFont, grayC);
        const QString value = qs(tile.value);
        textAt(p, rect.x + 6, rect.y + 11, value, valueFont, Style::colour(tile.valueColour));
        // The unit follows the value's advance plus 3 points and starts 4 points lower than the
        // value.
        textAt(p, rect.x + 6 + valueMetrics.horizontalAdvance(value) + 3, rect.y + 15, qs(tile.unit), unitFont, grayC);
        p.restore();
    }

    const QFont lineFont = Style::monospacedFont(8);
    const StyledLine figures = figuresLine(r);
    textAt(p, 0, figuresY, qs(figures.text), lineFont, Style::colour(figures.colour));
    if (auto targets = targetsLine(r)) textAt(p, 0, targetsY, qs(*targets), lineFont, Style::colour(Palette::grey(0.55)));

    const RectD g = graphRect(W, H);
    const QRectF gq(g.x, g.y, g.width, g.height);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.3f));
    p.drawRoundedRect(gq, 4, 4);
    p.save();
    p.setClipRect(gq);
    const QFont refFont = Style::font(6.5);
    for (const ReferenceLine& ref : referenceLines(g)) {
        QPen dashed(Style::colour(referenceLineColour), 0.5);
        dashed.setDashPattern({3 / 0.5, 3 / 0.5}); // dash lengths are in pen widths
        p.setPen(dashed);
        p.drawLine(QLineF(g.x, ref.y, g.x + g.width, ref.y));
        // Each label sits 9 points above its line, near the graph's left edge.
        textAt(p, 2, ref.y - 9, qs(ref.label), refFont, Style::colour(Palette::grey(0.5)));
    }
    // Drawing order: reference lines, then the short-term area, the momentary line over it, the
    // loudest marker, and the maxima marks on top.
    const auto area = shortTermArea(r, W, H);
    if (!area.empty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(Style::colour(shortTermFill));
        p.drawPolygon(polygon(area));
    }
    const auto line = momentaryLine(r, W, H);
    if (!line.empty()) {
        p.setPen(QPen(Style::colour(momentaryColour), 0.8));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(polygon(line));
    }
    const double lx = loudestX(r, W);
    if (std::isfinite(lx)) {
        p.setPen(QPen(Style::colour(Palette::orange), 1));
        p.drawLine(QLineF(lx, g.y, lx, g.y + g.height));
        // This triangle hangs from the graph's top edge and points down, while the maxima's
        // triangles stand on the bottom edge.
        QPainterPath tri;
        tri.moveTo(lx - 3, g.y);
        tri.lineTo(lx + 3, g.y);
        tri.lineTo(lx, g.y + 5);
        tri.closeSubpath();
        p.fillPath(tri, Style::colour(Palette::orange));
    }
    const QFont markFont = Style::font(markTextSize, QFont::Medium);
    const QFontMetricsF markMetrics(markFont);
    for (const MaximumMark& m : maximumMarks(r, W, H)) {
        QPainterPath tri;
        tri.moveTo(m.triangle[0].x, m.triangle[0].y);
        tri.lineTo(m.triangle[1].x, m.triangle[1].y);
        tri.lineTo(m.triangle[2].x, m.triangle[2].y);
        tri.closeSubpath();
        p.fillPath(tri, Style::colour(m.colour));
        const QString text = qs(m.text);
        // Right-aligned by measuring the text, so it ends 3 points inside the graph's right edge.
        textAt(p, g.x + g.width - 3 - markMetrics.horizontalAdvance(text), m.textY, text, markFont, Style::colour(m.colour));
    }
    p.restore();
}

void LoudnessView::jumpToMark(size_t i) {
    // Needs a positive duration to form a fraction, and a seek handler. A mark at 41.2 s in a 120
    // s file seeks to about 0.343.
    if (!result || !(result->duration > 0) || !onSeek) return;
    const auto marks = maximumMarks(*result, width(), height());
    if (i < marks.size()) onSeek(std::clamp(marks[i].seconds / result->duration, 0.0, 1.0));
}

void LoudnessView::toggleCollapsed() {
    collapsed = !collapsed;
    UserDefaults::open()->setValue(collapsedKey, collapsed);
    // update() repaints through the cache with its new key. syncAccessibility runs at once, so
    // proxy visibility changes without waiting for the paint.
    update();
    syncAccessibility();
    if (onToggleCollapse) onToggleCollapse();
}

void LoudnessView::mousePressEvent(QMouseEvent* event) {
    // Other buttons go to QWidget. A left press is accepted whatever it hits, even Press::none.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    const QPointF pos = event->position();
    switch (pressTarget({pos.x(), pos.y()}, width(), height(), collapsed)) {
    case Press::toggleCollapse: toggleCollapsed(); break;
    case Press::copy:
        if (onCopy) onCopy();
        break;
    case Press::seek:
        // A press on a maximum's triangle lands exactly on its time.
        if (result)
            if (const auto mark = markAt(maximumMarks(*result, width(), height()), {pos.x(), pos.y()}, width(), height())) {
                jumpToMark(*mark);
                break;
            }
        // Off the triangles, the press seeks to its x as a fraction of the width.
        if (onSeek) onSeek(seekFraction(pos.x(), width()));
        break;
    case Press::none: break;
    }
}

void LoudnessView::mouseMoveEvent(QMouseEvent* event) {
    // Moves without the left button held go to QWidget and never seek.
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    event->accept();
    const QPointF pos = event->position();
    // The panel's own rule: drags seek only while expanded with its graph on screen.
    if (!collapsed && dragSeeks({pos.x(), pos.y()}, width(), height()) && onSeek) onSeek(seekFraction(pos.x(), width()));
}

} // namespace quorvel

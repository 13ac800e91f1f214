#include "app/BubblePanel.h"

#include <algorithm>

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "app/PlatformChoice.h"
#include "ui/BubbleContentView.h"
#include "ui/IconButton.h"
#include "ui/UserDefaults.h"

#ifdef QUORVEL_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#endif

namespace quorvel {

namespace {

using namespace PanelPlacement;

constexpr double cornerRadius = 14;

double primaryBottom() {
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().y() + primary->geometry().height() : 0;
}

Rect yUp(const QRect& r) { return flipped(Rect{double(r.x()), double(r.y()), double(r.width()), double(r.height())}, primaryBottom()); }

QRect yDown(const Rect& r) {
    const Rect d = flipped(r, primaryBottom());
    return QRect(qRound(d.x), qRound(d.y), qRound(d.width), qRound(d.height));
}

// On X11: keeps the panel off taskbars and pagers (EWMH _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER;
// a utility window type alone does not do it for every taskbar). The window manager drops the state
// when the window is withdrawn, so it is set again before each map; Qt keeps the states it finds on
// an unmapped window and adds its own (above) to them.
void skipTaskbarAndPager(QWidget* window) {
#ifdef QUORVEL_HAVE_XCB
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    static const xcb_atom_t state = atom("_NET_WM_STATE");
    static const xcb_atom_t skips[] = {atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")};
    const auto id = xcb_window_t(window->winId());
    std::vector<xcb_atom_t> atoms;
    if (xcb_get_property_reply_t* r = xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr)) {
        if (r->type == XCB_ATOM_ATOM && r->format == 32) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
            atoms.assign(data, data + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
    }
    for (xcb_atom_t a : skips)
        if (a != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()), atoms.data());
    xcb_flush(c);
#else
    (void)window;
#endif
}

} // namespace

BubblePanel::BubblePanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    // The panel is rarely the active window, and its tooltips name the keys.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setWindowTitle(QStringLiteral("Quorvel"));

    contentViewCustom = new BubbleContentView(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(contentViewCustom);
    setFixedWidth(int(panelWidth));
    resize(int(panelWidth), 240);

    fadeIn = new QPropertyAnimation(this, "windowOpacity", this);
    fadeIn->setDuration(fadeInMs);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    fadeOut = new QPropertyAnimation(this, "windowOpacity", this);
    fadeOut->setDuration(fadeOutMs);
    fadeOut->setEndValue(0.0);
    connect(fadeOut, &QPropertyAnimation::finished, this, [this] { QWidget::hide(); });

    // A click on anything but a text field leaves the field, so the keys below reach the panel.
    setFocusPolicy(Qt::ClickFocus);
    BubbleContentView* view = contentViewCustom;
    addKey(QKeySequence(Qt::Key_Space), false, [view] {
        if (view->onPlayPause) view->onPlayPause();
    });
    addKey(QKeySequence(Qt::SHIFT | Qt::Key_Space), false, [view] {
        if (view->onStop) view->onStop();
    });
    addKey(QKeySequence(Qt::Key_Escape), false, [view] {
        if (view->onClose) view->onClose();
    });
    addKey(QKeySequence(Qt::Key_Left), true, [this] {
        if (onStepFile) onStepFile(-1);
    });
    addKey(QKeySequence(Qt::Key_Right), true, [this] {
        if (onStepFile) onStepFile(1);
    });
    addKey(QKeySequence(Qt::SHIFT | Qt::Key_Left), true, [this] {
        if (onSeekBy) onSeekBy(-seekStepSeconds);
    });
    addKey(QKeySequence(Qt::SHIFT | Qt::Key_Right), true, [this] {
        if (onSeekBy) onSeekBy(seekStepSeconds);
    });
    view->playButton->setToolTip(QStringLiteral("Play/Pause (Space)"));
    view->stopButton->setToolTip(QStringLiteral("Stop (Shift+Space)"));
    view->closeButton->setToolTip(QStringLiteral("Close (Esc)"));
    view->installEventFilter(this);
    view->scrollArea->widget()->installEventFilter(this);
    view->timeLabel->setToolTip(
        QStringLiteral("Shift+\u2190/\u2192: 5 s back/forward \u00b7 \u2190/\u2192: previous/next audio file"));
}

void BubblePanel::addKey(const QKeySequence& keys, bool repeats, std::function<void()> action) {
    // A shortcut yields to a focused widget that takes the key itself (a text field: Space, the
    // arrows), and works only while the panel is the focused window.
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    shortcut->setAutoRepeat(repeats);
    connect(shortcut, &QShortcut::activated, this, std::move(action));
}

// Where the panel may go on `screen`, y upwards: its available area, clear of the desktop's panels
// also where the platform does not say where they are.
static Rect usableFrame(const QScreen* screen) {
    const Rect available = yUp(screen->availableGeometry());
    if (!PlatformChoice::onWayland()) return available;
    return clearOfUnknownPanels(available, yUp(screen->geometry()));
}

std::optional<Point> BubblePanel::savedTopLeft() const {
    auto corner = parseStoredTopLeft(UserDefaults::open()->value(topLeftKey));
    if (!corner) return std::nullopt;
    std::vector<Rect> frames;
    for (QScreen* s : QGuiApplication::screens()) frames.push_back(usableFrame(s));
    return usableTopLeft(*corner, frames);
}

QScreen* BubblePanel::placementScreen(const std::optional<Point>& savedCorner) const {
    // A stored corner's screen, else the screen under the pointer the panel was shown for, else the
    // one it is on.
    QScreen* screen = nullptr;
    if (savedCorner) {
        const Point down = flipped(*savedCorner, primaryBottom());
        screen = QGuiApplication::screenAt(QPoint(qRound(down.x) + 40, qRound(down.y) + 20));
    }
    if (!screen && anchor) screen = QGuiApplication::screenAt(*anchor);
    if (!screen && isVisible()) screen = this->screen();
    if (!screen) screen = QGuiApplication::screenAt(geometry().center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen;
}

void BubblePanel::show(QPoint near) {
    anchor = near;
    fittedHeight.reset();
    const std::optional<Point> corner = savedTopLeft();
    std::optional<Rect> visible;
    if (QScreen* screen = placementScreen(corner)) visible = usableFrame(screen);

    const Size size{double(width()), double(height())};
    const Point pointer = flipped(Point{double(near.x()), double(near.y())}, primaryBottom());
    place(yDown(shownFrame(pointer, size, corner, visible)));

    fadeOut->stop();
    fadeIn->stop();
    setAcceptsFocus(false);
    setWindowOpacity(0.0);
    if (!isVisible()) skipTaskbarAndPager(this);
    QWidget::show();
    // Clicks anywhere in the panel, seen before any child takes them.
    if (QWindow* window = windowHandle()) window->installEventFilter(this);
    raise();
    fadeIn->start();
}

void BubblePanel::hide() {
    fadeIn->stop();
    if (!isVisible()) return;
    fadeOut->stop();
    fadeOut->setStartValue(windowOpacity());
    fadeOut->start();
}

void BubblePanel::fitToContent() { fitTo(contentViewCustom->fittingHeight()); }

void BubblePanel::fitTo(int fitting) {
    fittedHeight = fitting;
    const std::optional<Point> corner = savedTopLeft();
    std::optional<Rect> visible;
    if (QScreen* screen = placementScreen(corner)) visible = usableFrame(screen);
    Rect frame;
    if (anchor) {
        // Placed again for the pointer: a taller bubble that no longer fits below it goes above it,
        // one that was above it keeps its bottom edge beside the pointer.
        const Point pointer = flipped(Point{double(anchor->x()), double(anchor->y())}, primaryBottom());
        frame = shownFrame(pointer, Size{panelWidth, boundedHeight(fitting, visible)}, corner, visible);
    } else {
        frame = fittedFrame(yUp(geometry()), fitting, visible);
    }
    place(yDown(frame));
}

void BubblePanel::place(const QRect& frame) {
    placedFrame = frame;
    corrections = 0;
    applyFrame(frame);
}

void BubblePanel::applyFrame(const QRect& frame) {
    if (geometry() != frame) setGeometry(frame);
    // The widget already has the frame while its window, on screen, does not (see below).
    else if (QWindow* window = windowHandle(); window && isVisible() && window->geometry() != frame) window->setGeometry(frame);
}

void BubblePanel::windowFrameChanged() {
    // A window manager that is still taking the new window on when the first resize arrives may
    // answer with the old size (the content then ends cut off at the bottom): the frame is asked for
    // again, a couple of times at most, so that a window manager that insists is not fought.
    QWindow* window = windowHandle();
    if (!window || !placedFrame || dragOffset || !isVisible()) return;
    const QRect native = window->geometry();
    const bool wayland = PlatformChoice::onWayland();
    if (wayland ? native.size() == placedFrame->size() : native == *placedFrame) return;
    if (!wayland && native.size() == placedFrame->size() && screen() && screen()->availableGeometry().contains(native)) {
        placedFrame = native; // moved by the window manager, on screen: where it stays
        return;
    }
    if (corrections >= 2) return;
    ++corrections;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (placedFrame && isVisible() && !dragOffset) applyFrame(*placedFrame);
        },
        Qt::QueuedConnection);
}

void BubblePanel::scheduleFit() {
    // Once per turn of the event loop, however many rows changed; never during the user's drag.
    if (fitScheduled) return;
    fitScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            fitScheduled = false;
            if (!isVisible() || dragOffset) return;
            if (const int fitting = contentViewCustom->fittingHeight(); fitting != fittedHeight) fitTo(fitting);
        },
        Qt::QueuedConnection);
}

bool BubblePanel::isShown() const { return isVisible() && fadeOut->state() != QAbstractAnimation::Running; }

void BubblePanel::acceptTyping(QWidget* field) {
    if (field) field->installEventFilter(this);
}

void BubblePanel::beginTyping(QWidget* field) {
    takeKeyboard();
    if (field) field->setFocus(Qt::MouseFocusReason);
}

void BubblePanel::takeKeyboard() {
    setAcceptsFocus(true);
    activateWindow();
}

bool BubblePanel::acceptsFocus() const {
    const QWindow* window = windowHandle();
    const Qt::WindowFlags flags = window ? window->flags() : windowFlags();
    return !(flags & Qt::WindowDoesNotAcceptFocus);
}

void BubblePanel::setAcceptsFocus(bool accepts) {
    // Changed on the native window, which keeps it on screen; the widget's own flag change would hide it.
    if (QWindow* window = windowHandle()) window->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
    else setWindowFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
}

bool BubblePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        windowFrameChanged();
        return QWidget::eventFilter(watched, event);
    }
    // A row of the content changed its size or visibility (the layout asks to be redone).
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType() && !static_cast<QWidget*>(watched)->isWindow()) {
        scheduleFit();
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonPress && !acceptsFocus()) {
        if (watched->isWidgetType()) beginTyping(static_cast<QWidget*>(watched));
        else if (watched == windowHandle()) takeKeyboard();
    }
    return QWidget::eventFilter(watched, event);
}

void BubblePanel::storeUserPlacement() {
    // Left edge and top edge, y upwards.
    const Rect frame = yUp(geometry());
    UserDefaults::open()->setValue(topLeftKey, QVariantList{frame.x, frame.maxY()});
}

void BubblePanel::paintEvent(QPaintEvent*) {
    // Stands in for the blurred heads-up material: a dark translucent base under a 35 % black layer.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.12f, 0.12f, 0.13f, 0.8f));
    p.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.35f));
    p.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}

void BubblePanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Wayland lets only the compositor move windows and keeps their position from clients.
    if (PlatformChoice::onWayland() && windowHandle()) {
        windowHandle()->startSystemMove();
        return;
    }
    dragOffset = event->globalPosition().toPoint() - pos();
    dragMoved = false;
    event->accept();
}

void BubblePanel::mouseMoveEvent(QMouseEvent* event) {
    if (!dragOffset || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    const QPoint target = event->globalPosition().toPoint() - *dragOffset;
    if (target != pos()) {
        move(target);
        dragMoved = true;
    }
    event->accept();
}

void BubblePanel::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragOffset || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    dragOffset.reset();
    if (dragMoved && isVisible()) {
        storeUserPlacement();
        placedFrame = geometry();
    }
    dragMoved = false;
    event->accept();
}

} // namespace quorvel

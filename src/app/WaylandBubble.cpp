#include "app/WaylandBubble.h"

#include <QEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "app/PlatformChoice.h"

#ifdef QUORVEL_HAVE_WAYLAND
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <cstring>

#include "xdg-foreign-unstable-v2-client-protocol.h"
#endif

namespace quorvel {

namespace {

// Handles are short tokens of the compositor's making; anything else is not one.
constexpr qsizetype handleLimit = 256;

} // namespace

std::optional<QByteArray> WaylandBubble::handleFrom(const QString& windowHandle) {
    static const QString prefix = QStringLiteral("wayland:");
    if (!windowHandle.startsWith(prefix)) return std::nullopt;
    const QString handle = windowHandle.mid(prefix.size());
    if (handle.isEmpty() || handle.size() > handleLimit) return std::nullopt;
    for (const QChar c : handle)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) return std::nullopt;
    return handle.toLatin1();
}

#ifdef QUORVEL_HAVE_WAYLAND

struct WaylandBubble::Imports {
    wl_display* display = nullptr; // Qt's connection, not ours to close
    wl_event_queue* queue = nullptr;
    zxdg_importer_v2* importer = nullptr;
    zxdg_imported_v2* imported = nullptr;

    ~Imports() {
        dropImported();
        if (importer) zxdg_importer_v2_destroy(importer);
        if (queue) wl_event_queue_destroy(queue);
    }

    void dropImported() {
        if (imported) zxdg_imported_v2_destroy(imported);
        imported = nullptr;
    }
};

namespace {

void globalAdded(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* imports = static_cast<WaylandBubble::Imports*>(data);
    if (std::strcmp(interface, zxdg_importer_v2_interface.name) == 0 && !imports->importer)
        imports->importer = static_cast<zxdg_importer_v2*>(wl_registry_bind(registry, name, &zxdg_importer_v2_interface, 1));
}

void globalRemoved(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {globalAdded, globalRemoved};

// Qt's Wayland connection; none on any other platform.
wl_display* qtDisplay() {
    if (!PlatformChoice::onWayland()) return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
}

} // namespace

void WaylandBubble::apply() {
    appliedNow = false;
    if (imports) {
        imports->dropImported();
        wl_display_dispatch_queue_pending(imports->display, imports->queue);
    }
    QWindow* window = widget ? widget->windowHandle() : nullptr;
    if (!handle || !window || !window->isVisible()) return;
    wl_display* display = qtDisplay();
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* surface = native ? static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window)) : nullptr;
    if (!display || !surface) return;
    if (!imports) {
        // Our globals come on a queue of our own, so that Qt's dispatching never sees them.
        imports = std::make_unique<Imports>();
        imports->display = display;
        imports->queue = wl_display_create_queue(display);
        auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), imports->queue);
        wl_registry* registry = wl_display_get_registry(wrapped);
        wl_proxy_wrapper_destroy(wrapped);
        wl_registry_add_listener(registry, &registryListener, imports.get());
        wl_display_roundtrip_queue(display, imports->queue);
        wl_registry_destroy(registry);
    }
    if (!imports->importer) return; // the compositor has no xdg-foreign v2
    imports->imported = zxdg_importer_v2_import_toplevel(imports->importer, handle->constData());
    zxdg_imported_v2_set_parent_of(imports->imported, surface);
    wl_display_flush(display);
    appliedNow = true;
}

#else

struct WaylandBubble::Imports {};

void WaylandBubble::apply() { appliedNow = false; }

#endif

WaylandBubble::WaylandBubble(QWidget* widget, QObject* parent) : QObject(parent), widget(widget) {
    if (widget) widget->installEventFilter(this);
}

WaylandBubble::~WaylandBubble() {
    if (widget) widget->removeEventFilter(this);
    if (watchedWindow) watchedWindow->removeEventFilter(this);
}

void WaylandBubble::follow(const QString& windowHandle) {
    handle = handleFrom(windowHandle);
    if (widget && widget->isVisible()) apply();
}

void WaylandBubble::remap() {
    remapPending = false;
    if (!widget || !widget->isVisible()) return;
    // Mapped again, a window gets the keyboard from most compositors: while the user works in the
    // bubble it stays where it is (its rows scroll), rather than jumping and passing the keyboard on.
    if (widget->isActiveWindow()) return;
    ++remapCount;
    // The plain widget calls: no fade, and the bubble stays shown as far as the application knows.
    widget->QWidget::hide();
    widget->QWidget::show();
}

bool WaylandBubble::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget && event->type() == QEvent::Resize && PlatformChoice::onWayland() && widget->isVisible() && !remapPending) {
        const auto* resize = static_cast<const QResizeEvent*>(event);
        // Several rows arriving together make one new placement, after they are laid out.
        if (resize->oldSize().isValid() && resize->size().height() > resize->oldSize().height()) {
            remapPending = true;
            QTimer::singleShot(0, this, &WaylandBubble::remap);
        }
    }
    // The widget's Show comes before its native window is up; the window's own visibility says when
    // the toplevel exists to be given a parent. Shown again, the window gets its Wayland surface only
    // later, before its first expose, which is still before its first frame.
    if (watched == widget && event->type() == QEvent::Show) {
        if (QWindow* window = widget->windowHandle(); window && window != watchedWindow) {
            watchedWindow = window;
            window->installEventFilter(this);
            connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
                if (visible) apply();
                else appliedNow = false;
            });
        }
    }
    if (watched == watchedWindow && event->type() == QEvent::Expose && handle && !appliedNow && watchedWindow->isVisible())
        apply();
    return QObject::eventFilter(watched, event);
}

} // namespace quorvel

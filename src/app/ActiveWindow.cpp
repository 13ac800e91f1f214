#include "app/ActiveWindow.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QStringList>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/PlatformChoice.h"

#ifdef QUORVEL_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace quorvel::ActiveWindow {

namespace {

// Wayland tells a client nothing of other programs' windows, only whether one of its own has the
// keyboard: then this application is in front; otherwise nobody can say.
SelectionSource::Front frontWithoutX11() {
    if (PlatformChoice::onWayland() && QGuiApplication::focusWindow())
        return SelectionSource::Front::thisApplication;
    return SelectionSource::Front::unknown;
}

} // namespace

bool isFileManagerClass(const QString& name) {
    static const QStringList names = {
        QStringLiteral("nautilus"),      QStringLiteral("org.gnome.nautilus"), QStringLiteral("nemo"),
        QStringLiteral("nemo-desktop"),  QStringLiteral("thunar"),             QStringLiteral("xfdesktop"),
        QStringLiteral("dolphin"),       QStringLiteral("org.kde.dolphin"),    QStringLiteral("pcmanfm"),
        QStringLiteral("pcmanfm-qt"),    QStringLiteral("caja"),               QStringLiteral("spacefm"),
        QStringLiteral("io.elementary.files"), QStringLiteral("peony"),        QStringLiteral("krusader"),
        QStringLiteral("doublecmd"),     QStringLiteral("desktop_window"),
    };
    return names.contains(name.toLower());
}

bool shouldReactivate(const std::optional<FrontWindow>& before, uint32_t ownPid, const std::vector<uint32_t>& ownWindows) {
    if (!before || before->id == 0) return false;
    if (before->pid && *before->pid == ownPid) return false;
    return std::find(ownWindows.begin(), ownWindows.end(), before->id) == ownWindows.end();
}

void reactivate(const std::optional<FrontWindow>& before) {
    if (!before) return;
    std::vector<uint32_t> own;
    for (const QWindow* window : QGuiApplication::allWindows())
        if (window->handle()) own.push_back(uint32_t(window->winId())); // never creates a window
    if (shouldReactivate(before, uint32_t(::getpid()), own)) activate(before->id);
}

#ifdef QUORVEL_HAVE_XCB
namespace {

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t longs) {
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, longs), nullptr));
}

xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

std::optional<FrontWindow> frontWindow() {
    xcb_connection_t* c = connection();
    if (!c) return std::nullopt;
    static const xcb_atom_t activeAtom = atom(c, "_NET_ACTIVE_WINDOW");
    static const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (activeAtom == XCB_ATOM_NONE || !screen) return std::nullopt;
    auto active = property(c, screen->root, activeAtom, XCB_ATOM_WINDOW, 1);
    if (!active || active->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(active.get()) < 4) return std::nullopt;
    FrontWindow front;
    front.id = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
    if (front.id == XCB_WINDOW_NONE) return std::nullopt;
    if (pidAtom != XCB_ATOM_NONE) {
        auto pid = property(c, front.id, pidAtom, XCB_ATOM_CARDINAL, 1);
        if (pid && pid->type == XCB_ATOM_CARDINAL && xcb_get_property_value_length(pid.get()) >= 4)
            front.pid = *static_cast<const uint32_t*>(xcb_get_property_value(pid.get()));
    }
    return front;
}

void activate(uint32_t window) {
    xcb_connection_t* c = connection();
    if (!c) return;
    static const xcb_atom_t activeAtom = atom(c, "_NET_ACTIVE_WINDOW");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (activeAtom == XCB_ATOM_NONE || !screen) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = activeAtom;
    event.data.data32[0] = 2;                // the request comes from a pager: honoured as the user's
    event.data.data32[1] = XCB_CURRENT_TIME; // the request's time: now
    event.data.data32[2] = XCB_WINDOW_NONE;  // the requestor's active window
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

SelectionSource::Front front() {
    using Front = SelectionSource::Front;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return frontWithoutX11();
    static const xcb_atom_t activeAtom = atom(c, "_NET_ACTIVE_WINDOW");
    static const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    if (activeAtom == XCB_ATOM_NONE) return Front::unknown;

    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return Front::unknown;
    auto active = property(c, screen->root, activeAtom, XCB_ATOM_WINDOW, 1);
    if (!active || active->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(active.get()) < 4) return Front::unknown;
    const xcb_window_t window = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
    if (window == XCB_WINDOW_NONE) return Front::unknown;

    if (pidAtom != XCB_ATOM_NONE) {
        auto pid = property(c, window, pidAtom, XCB_ATOM_CARDINAL, 1);
        if (pid && pid->type == XCB_ATOM_CARDINAL && xcb_get_property_value_length(pid.get()) >= 4 &&
            *static_cast<const uint32_t*>(xcb_get_property_value(pid.get())) == uint32_t(::getpid()))
            return Front::thisApplication;
    }
    // WM_CLASS: instance name and class name, each NUL-terminated.
    auto cls = property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64);
    if (!cls || cls->type != XCB_ATOM_STRING) return Front::otherApplication;
    const QByteArray bytes(static_cast<const char*>(xcb_get_property_value(cls.get())), xcb_get_property_value_length(cls.get()));
    for (const QByteArray& part : bytes.split('\0'))
        if (!part.isEmpty() && isFileManagerClass(QString::fromLatin1(part))) return Front::fileManager;
    return Front::otherApplication;
}
#else
SelectionSource::Front front() { return frontWithoutX11(); }
std::optional<FrontWindow> frontWindow() { return std::nullopt; }
void activate(uint32_t) {}
#endif

} // namespace quorvel::ActiveWindow

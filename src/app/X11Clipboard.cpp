#include "app/X11Clipboard.h"

#include <QSocketNotifier>

#ifdef QUORVEL_HAVE_XFIXES
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#endif

namespace quorvel {

#ifdef QUORVEL_HAVE_XFIXES

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

struct X11Clipboard::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE; // the requestor the owner writes the list onto
    xcb_atom_t clipboard = XCB_ATOM_NONE, uriList = XCB_ATOM_NONE, property = XCB_ATOM_NONE, incr = XCB_ATOM_NONE;
    uint8_t xfixesEventBase = 0;

    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

std::unique_ptr<X11Clipboard> X11Clipboard::open() {
    auto x = std::make_unique<Connection>();
    int screenNumber = 0;
    x->c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x->c)) return nullptr;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(x->c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) return nullptr;
    // XFixes answers nothing before the client has said which version it speaks.
    std::free(xcb_xfixes_query_version_reply(x->c, xcb_xfixes_query_version(x->c, 5, 0), nullptr));
    x->xfixesEventBase = xfixes->first_event;

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x->c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return nullptr;
    x->window = xcb_generate_id(x->c);
    xcb_create_window(x->c, XCB_COPY_FROM_PARENT, x->window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    x->clipboard = internAtom(x->c, "CLIPBOARD");
    x->uriList = internAtom(x->c, "text/uri-list");
    x->property = internAtom(x->c, "QUORVEL_CLIPBOARD");
    x->incr = internAtom(x->c, "INCR");
    xcb_xfixes_select_selection_input(x->c, x->window, x->clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(x->c);
    if (xcb_connection_has_error(x->c) || x->clipboard == XCB_ATOM_NONE) return nullptr;
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(x)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Connection> connection) : x(std::move(connection)) {
    notifier = new QSocketNotifier(xcb_get_file_descriptor(x->c), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11Clipboard::readEvents);
    // Whatever the clipboard held before we started is not a new copy.
}

X11Clipboard::~X11Clipboard() = default;

void X11Clipboard::readEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(x->c)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == x->xfixesEventBase + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
            if (notify->owner == XCB_WINDOW_NONE) {
                changed(std::nullopt); // the owner went away: the clipboard is empty
            } else {
                // The owner answers with a SelectionNotify once it has written the list (or refused).
                xcb_convert_selection(x->c, x->window, x->clipboard, x->uriList, x->property, notify->selection_timestamp);
                xcb_flush(x->c);
            }
        } else if (type == XCB_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            std::optional<QByteArray> list;
            if (notify->property != XCB_ATOM_NONE) {
                // Read in 32-bit units; one more than the limit tells a list that is too long.
                const uint32_t units = uint32_t(uriListLimit / 4 + 1);
                xcb_get_property_reply_t* reply = xcb_get_property_reply(
                    x->c, xcb_get_property(x->c, 1, x->window, x->property, XCB_GET_PROPERTY_TYPE_ANY, 0, units), nullptr);
                // INCR means a transfer in pieces, for content far larger than one file's URI.
                if (reply && reply->format == 8 && reply->type != x->incr) {
                    const int length = xcb_get_property_value_length(reply);
                    if (length <= uriListLimit)
                        list = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), length);
                }
                std::free(reply);
            }
            changed(list);
        }
        std::free(event);
    }
    if (xcb_connection_has_error(x->c)) notifier->setEnabled(false); // XWayland went away
}

#else

struct X11Clipboard::Connection {};

std::unique_ptr<X11Clipboard> X11Clipboard::open() { return nullptr; }
X11Clipboard::X11Clipboard(std::unique_ptr<Connection> connection) : x(std::move(connection)) {}
X11Clipboard::~X11Clipboard() = default;
void X11Clipboard::readEvents() {}

#endif

} // namespace quorvel

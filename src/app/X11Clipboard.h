#pragma once
// The X11 clipboard read over a connection of our own, for a Wayland session with XWayland: Qt's
// clipboard is then the Wayland one, which a client may read only while it has the focus, while the
// compositor mirrors every copy to XWayland's CLIPBOARD selection, which any X client may read. The
// X server tells of each new owner (XFixes); we then ask the owner for text/uri-list.
// GUI thread only.

#include <QObject>
#include <memory>

#include "app/ClipboardWatch.h"

class QSocketNotifier;

namespace quorvel {

class X11Clipboard : public QObject, public ClipboardWatch {
    Q_OBJECT
public:
    // Connects to DISPLAY; none without an X server that has XFixes (or without X11 support built in).
    static std::unique_ptr<X11Clipboard> open();
    ~X11Clipboard() override;

private:
    struct Connection;
    explicit X11Clipboard(std::unique_ptr<Connection> connection);
    void readEvents();

    std::unique_ptr<Connection> x;
    QSocketNotifier* notifier = nullptr;
};

} // namespace quorvel

#pragma once
// The Wayland clipboard through the compositor's data-control protocol (ext-data-control-v1, or
// wlr-data-control-unstable-v1 from wlroots compositors and KDE), over a connection of our own: a
// normal Wayland client may read the clipboard only while it has the keyboard focus, a data-control
// client whenever it changes, which is what showing a file copied in another program needs.
//
// Each new selection comes as an offer listing its MIME types; when it has text/uri-list we ask for it
// through a pipe and read that without blocking. GUI thread only; no thread of its own.

#include <QObject>
#include <memory>

#include "app/ClipboardWatch.h"

namespace quorvel {

class WaylandDataControl : public QObject, public ClipboardWatch {
    Q_OBJECT
public:
    // Connects to WAYLAND_DISPLAY; none when there is no compositor, it offers no data-control
    // manager or no seat (or Wayland support is not built in).
    static std::unique_ptr<WaylandDataControl> open();
    ~WaylandDataControl() override;

    // The protocol in use: "ext_data_control_manager_v1" or "zwlr_data_control_manager_v1".
    QString protocol() const;

    struct Connection;

private:
    explicit WaylandDataControl(std::unique_ptr<Connection> connection);
    void dispatch();

    std::unique_ptr<Connection> w;
};

} // namespace quorvel

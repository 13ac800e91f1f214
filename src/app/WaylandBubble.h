#pragma once
// What the bubble needs in a Wayland session, where the compositor places windows and a client can
// neither move itself nor learn where it is.
//
// Placement: the compositor places a window when it is mapped, for the size it has then; the bubble
// opens small (loading) and grows as the results arrive, and a grown window would reach below the
// screen where it was put. So when the shown bubble grows, it is mapped again and the compositor
// places it anew for its new size, unless it has the keyboard (the user works in it; mapped again it
// would jump, and take the keyboard again). On other platforms the panel places itself and nothing is done.
//
// Parent: GNOME Files passes its window
// to the previewer as "wayland:HANDLE", a handle exported through xdg-foreign; importing it and making
// the bubble its child (xdg-foreign v2, set_parent_of) lets the compositor open the bubble over Files
// and keep it there, as it does with Files' own dialogs. Where the compositor offers no xdg-foreign v2,
// or the app does not run on Wayland, the bubble stays a window of its own.
//
// The relation lasts while the bubble's toplevel does: the window loses it when hidden, so it is set
// again each time the window is shown. GUI thread only; the requests go over Qt's own connection on
// an event queue of ours.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class QWindow;
class QWidget;

namespace quorvel {

class WaylandBubble : public QObject {
    Q_OBJECT
public:
    // The exported handle in a window handle of the form "wayland:HANDLE"; none for any other form
    // ("x11:XID", empty) and for a handle that is empty, over-long or not printable ASCII.
    static std::optional<QByteArray> handleFrom(const QString& windowHandle);

    // Follows the top-level window of `widget` (the bubble) as it is shown.
    explicit WaylandBubble(QWidget* widget, QObject* parent = nullptr);
    ~WaylandBubble() override;

    // The parent for the next showings and, when the window is up, now; an empty or unusable handle
    // drops the parent.
    void follow(const QString& windowHandle);
    // Whether the compositor took the last parent we asked for (xdg-foreign v2 was there to ask).
    bool applied() const { return appliedNow; }

    struct Imports;

    // Times the bubble was mapped again to be placed anew (tests).
    int remaps() const { return remapCount; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();
    void remap();

    QPointer<QWidget> widget;
    QPointer<QWindow> watchedWindow;
    std::optional<QByteArray> handle;
    std::unique_ptr<Imports> imports;
    bool appliedNow = false;
    bool remapPending = false;
    int remapCount = 0;
};

} // namespace quorvel

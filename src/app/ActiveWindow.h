#pragma once
// Which application has the focus on an X11 desktop, from the window manager's _NET_ACTIVE_WINDOW
// (EWMH): its process id tells our own windows apart, its WM_CLASS the file managers. On Wayland only
// our own windows are known: "this application" while one has the keyboard, else "unknown", as
// without a window manager.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/SelectionSource.h"

namespace quorvel::ActiveWindow {

SelectionSource::Front front();

// Whether a WM_CLASS instance or class name belongs to a file manager or the desktop it draws.
bool isFileManagerClass(const QString& name);

// A window that had the focus, remembered before one of our dialogs so that the focus can go back
// to it afterwards: its X11 id and, when it says, the process that owns it (_NET_WM_PID).
struct FrontWindow {
    uint32_t id = 0;
    std::optional<uint32_t> pid;
};

// The window that has the focus now; none on Wayland, without X11 or without a window manager.
std::optional<FrontWindow> frontWindow();

// Whether the focus goes back to `before` after a dialog: only to a known window that is neither one
// of ours (by process) nor one of `ownWindows`.
bool shouldReactivate(const std::optional<FrontWindow>& before, uint32_t ownPid, const std::vector<uint32_t>& ownWindows);

// Asks the window manager to activate `window` again, as a pager asks (_NET_ACTIVE_WINDOW); nothing
// without X11.
void activate(uint32_t window);

// After a dialog: gives the focus back to `before` when shouldReactivate says so for this process
// and its windows.
void reactivate(const std::optional<FrontWindow>& before);

} // namespace quorvel::ActiveWindow

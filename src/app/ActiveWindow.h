#pragma once
// Which application has the focus on an X11 desktop, from the window manager's _NET_ACTIVE_WINDOW
// (EWMH): its process id tells our own windows apart, its WM_CLASS the file managers. Elsewhere
// (Wayland, no window manager) the answer is "unknown".

#include <QString>
#include <cstdint>

#include "app/SelectionSource.h"

namespace quorvel::ActiveWindow {

SelectionSource::Front front();

// Whether a WM_CLASS instance or class name belongs to a file manager or the desktop it draws.
bool isFileManagerClass(const QString& name);

} // namespace quorvel::ActiveWindow

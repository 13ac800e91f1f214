#pragma once
// Which Qt platform the tray app runs on, decided before the application object exists.
//
// In a Wayland session the app runs as a native Wayland client unless told otherwise: the compositor
// places the bubble and the file manager can hand us its window (xdg-foreign), where XWayland gives a
// window the compositor places from a pointer position it seldom knows (the pointer is over a Wayland
// window) and, under some compositors, one that does not follow our size. "wayland;xcb" lets Qt fall
// back to XWayland where its Wayland plugin is missing. QUORVEL_PLATFORM=wayland|x11 overrides the
// choice; an explicit QT_QPA_PLATFORM is left alone.

#include <QString>
#include <optional>

namespace quorvel::PlatformChoice {

struct Environment {
    std::optional<QString> quorvelPlatform; // QUORVEL_PLATFORM
    std::optional<QString> qtPlatform;      // QT_QPA_PLATFORM
    bool waylandDisplay = false;            // WAYLAND_DISPLAY is set
    bool x11Display = false;                // DISPLAY is set
};

struct Choice {
    std::optional<QString> qtPlatform; // the value QT_QPA_PLATFORM gets; absent: leave it as it is
    std::optional<QString> error;      // the app cannot start as asked
    std::optional<QString> warning;    // a note on stderr; the app still starts
};

// Empty variables count as unset.
Environment fromProcess();

Choice choose(const Environment& env);

// Sets QT_QPA_PLATFORM as chosen for the application object about to be made and says on stderr what
// went wrong; false when the app must not start.
bool apply();
// Puts QT_QPA_PLATFORM back as it was before apply(), so that the programs we start (the file
// manager, the selection command) choose their own platform.
void restore();

// Whether the running application is a native Wayland client (whatever made it one).
bool onWayland();

} // namespace quorvel::PlatformChoice

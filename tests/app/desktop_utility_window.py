#!/usr/bin/env python3
"""The bubble as a window manager and a taskbar see it, under openbox: a utility window
(_NET_WM_WINDOW_TYPE_UTILITY) that stays above and is kept off taskbars and pagers (_NET_WM_STATE
ABOVE, SKIP_TASKBAR, SKIP_PAGER, read with xprop as a taskbar reads them). A stand-in file manager
window has the focus when GNOME Files' previewer call shows the bubble, and keeps it while files are
shown one after another; the bubble stays above it when it is raised, and takes the focus only when it
is clicked. A screenshot is left next to the test as desktop_utility_window.png.

Exit status 0 passed, 1 failed, 77 skipped (a tool this test needs is not installed).
Usage: desktop_utility_window.py BUILD/quorvel [SCREENSHOT.png]
"""

import os
import subprocess
import sys

from desktop_harness import (WAIT, X11, Session, bubble_shows, find_showing, log, main, settled,
                             wait_for, write_wav)


def xprop_atoms(s, wid, prop):
    """The atom names of a window property as xprop prints them."""
    r = subprocess.run(["xprop", "-id", str(wid), prop], env=s.env, capture_output=True, text=True, timeout=WAIT)
    if r.returncode != 0 or "=" not in r.stdout:
        return []
    return [a.strip() for a in r.stdout.split("=", 1)[1].split(",")]


def stacking(x):
    from Xlib import X
    prop = x.root.get_full_property(x.atom("_NET_CLIENT_LIST_STACKING"), X.AnyPropertyType)
    return list(prop.value) if prop is not None else []


def run(binary, screenshot):
    s = Session(binary, screenshot, screen=(1366, 768), window_manager=["openbox"])
    x = None
    try:
        s.start_desktop()
        x = X11(s.display)
        sounds = os.path.join(s.tmp, "Sounds")
        os.makedirs(sounds)
        files = [os.path.join(sounds, "Rain %02d.wav" % n) for n in (1, 2)]
        for f in files:
            write_wav(f)

        log("a stand-in file manager window has the focus")
        files_window = x.add_window("Sounds", "nautilus", 40, 40, 700, 500)
        x.activate(files_window)
        wait_for("the file manager to be the active window", lambda: x.active_window() == files_window.id)

        app_log = open(os.path.join(s.tmp, "quorvel.log"), "w")
        app = s.spawn([binary], stdout=app_log, stderr=subprocess.STDOUT)
        wait_for("the previewer name", lambda: s.gdbus_ok(
            ["call", "--session", "--dest", "org.gnome.NautilusPreviewer", "--object-path",
             "/org/gnome/NautilusPreviewer", "--method", "org.freedesktop.DBus.Peer.Ping"]) or app.poll() is not None)
        if app.poll() is not None:
            raise AssertionError("quorvel ended with status %s" % app.returncode)

        log("Space in the file manager shows the bubble; the file manager keeps the focus")
        x.move_pointer(300, 200)
        s.previewer("org.gnome.NautilusPreviewer2.ShowFile", "file://" + files[0].replace(" ", "%20"), "x11:%x" % files_window.id, "false")
        wait_for("the bubble", lambda: bubble_shows("Rain 01.wav"))
        bubble, frame = settled(lambda: (lambda w: w[0] if len(w) == 1 else None)(x.client_windows("quorvel")),
                                "the bubble's window")
        log("  bubble window 0x%x at %s" % (bubble, frame))
        types = xprop_atoms(s, bubble, "_NET_WM_WINDOW_TYPE")
        states = xprop_atoms(s, bubble, "_NET_WM_STATE")
        log("  _NET_WM_WINDOW_TYPE:", types)
        log("  _NET_WM_STATE:", states)
        if not types or types[0] != "_NET_WM_WINDOW_TYPE_UTILITY":
            raise AssertionError("the bubble is not a utility window first: %s" % types)
        for state in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"):
            if state not in states:
                raise AssertionError("the bubble's _NET_WM_STATE lacks %s: %s" % (state, states))
        # Settled for a while: a late activation would show here.
        settled(lambda: x.active_window(), "the active window")
        if x.active_window() != files_window.id:
            raise AssertionError("the bubble took the focus from the file manager (active: %s)" % x.active_window())

        log("the next file: still the file manager's focus, the bubble above it once it is raised")
        s.previewer("org.gnome.NautilusPreviewer2.ShowFile", "file://" + files[1].replace(" ", "%20"), "x11:%x" % files_window.id, "false")
        wait_for("the second file", lambda: bubble_shows("Rain 02.wav"))
        x.activate(files_window)
        wait_for("the bubble above the raised file manager", lambda: (lambda order: files_window.id in order and
                 bubble in order and order.index(bubble) > order.index(files_window.id))(stacking(x)))
        settled(lambda: x.active_window(), "the active window")
        if x.active_window() != files_window.id:
            raise AssertionError("the bubble took the focus on the second file (active: %s)" % x.active_window())
        s.screenshot_now()

        log("a click into the bubble gives it the focus; it stays off the taskbar")
        label = wait_for("the time label", lambda: find_showing(lambda n: n.description == "Playhead time"))
        import pyatspi
        box = label.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x.click(box.x + box.width // 2, box.y + box.height // 2)
        wait_for("the bubble to be the active window", lambda: x.active_window() == bubble)
        states = xprop_atoms(s, bubble, "_NET_WM_STATE")
        if "_NET_WM_STATE_SKIP_TASKBAR" not in states or "_NET_WM_STATE_SKIP_PAGER" not in states:
            raise AssertionError("taking the focus put the bubble on the taskbar: %s" % states)
        if app.poll() is not None:
            raise AssertionError("quorvel ended with status %s" % app.returncode)
        log("passed")
        return 0
    except AssertionError as e:
        s.report_failure(e, s.screenshot)
        return 1
    finally:
        if x is not None:
            x.close()
        s.close()


if __name__ == "__main__":
    sys.exit(main(run, __doc__))

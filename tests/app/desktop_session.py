#!/usr/bin/env python3
"""The real binary on a desktop of its own, driven as a user and a file manager drive it.

A private session bus (dbus-run-session), an X server (Xvfb) and the accessibility bus
(at-spi-bus-launcher); then `quorvel FILE` must show the bubble with the file's title and format line
(read through AT-SPI, as a screen reader reads it), the previewer calls of GNOME Files (gdbus) must
show and hide it, and a second start must hand over and exit at once; for a longer tone the
integrated-loudness tile must get its value and pressing Play through its accessible action must
advance the time label; a click into the bubble must give it the keyboard, where Left shows the
audio file before in the folder. A screenshot of the bubble is
left next to the test as desktop_session.png.

Exit status 0 passed, 1 failed, 77 skipped (a tool this test needs is not installed).
Usage: desktop_session.py BUILD/quorvel [SCREENSHOT.png]
"""

import os
import subprocess
import sys
import time

from desktop_harness import (WAIT, Session, _button_roles, bubble_active, bubble_shows, find_showing,
                             integrated_tile, log, main, press, time_label, wait_for, write_wav)


def run(binary, screenshot):
    s = Session(binary, screenshot)
    try:
        s.start_desktop()
        sounds = os.path.join(s.tmp, "Sounds")
        os.makedirs(sounds)
        rain = os.path.join(sounds, "Rain on Tin 01.wav")
        door = os.path.join(sounds, "Door Slam 02.wav")
        write_wav(rain)
        write_wav(door, rate=44100, channels=1, seconds=0.5)
        wind = os.path.join(sounds, "Wind 03.wav")
        write_wav(wind, rate=22050, channels=1, seconds=20.0, tone=True)

        app_log = open(os.path.join(s.tmp, "quorvel.log"), "w")
        first = s.spawn([binary, rain], stdout=app_log, stderr=subprocess.STDOUT)

        log("quorvel FILE: the bubble with the title and the format line")
        wait_for("the bubble of the first file",
                 lambda: first.poll() is None and bubble_shows("Rain on Tin 01.wav", "48kHz · 24-bit · 2ch · 0:01.000")
                 or first.poll() is not None)
        if first.poll() is not None:
            raise AssertionError("quorvel ended with status %s" % first.returncode)
        s.screenshot_now()

        log("a second start hands its file over and exits at once")
        t = time.monotonic()
        second = subprocess.run([binary, door], env=s.env, capture_output=True, timeout=WAIT)
        log("  second start took %.2f s" % (time.monotonic() - t))
        if second.returncode != 0:
            raise AssertionError("second start: status %d: %s" % (second.returncode, second.stderr.decode()))
        wait_for("the handed-over file", lambda: bubble_shows("Door Slam 02.wav", "44kHz · 24-bit · 1ch · 0:00.500"))
        bare = subprocess.run([binary], env=s.env, capture_output=True, timeout=WAIT)
        if bare.returncode != 0:
            raise AssertionError("a bare second start: status %d" % bare.returncode)
        if first.poll() is not None:
            raise AssertionError("the first instance ended")

        log("the previewer as GNOME Files calls it")
        wait_for("the previewer name", lambda: s.gdbus_ok(
            ["call", "--session", "--dest", "org.gnome.NautilusPreviewer", "--object-path",
             "/org/gnome/NautilusPreviewer", "--method", "org.freedesktop.DBus.Peer.Ping"]))
        s.previewer("org.gnome.NautilusPreviewer2.Close")
        wait_for("the bubble to hide after Close", lambda: not bubble_shows("Door Slam 02.wav"))
        visible = s.previewer("org.freedesktop.DBus.Properties.Get", "org.gnome.NautilusPreviewer2", "Visible")
        if visible != "(<false>,)":
            raise AssertionError("Visible after Close: " + visible)
        uri = "file://" + rain.replace(" ", "%20")
        s.previewer("org.gnome.NautilusPreviewer2.ShowFile", uri, "x11:0", "true")
        wait_for("the bubble after ShowFile", lambda: bubble_shows("Rain on Tin 01.wav"))
        wait_for("Visible to read true", lambda: s.previewer(
            "org.freedesktop.DBus.Properties.Get", "org.gnome.NautilusPreviewer2", "Visible") == "(<true>,)")
        # Space on the shown file closes it; Nemo's older interface shows it again.
        s.previewer("org.gnome.NautilusPreviewer2.ShowFile", uri, "x11:0", "true")
        wait_for("the bubble to hide on Space", lambda: not bubble_shows("Rain on Tin 01.wav"))
        s.previewer("org.gnome.NautilusPreviewer.ShowFile", uri, "0", "false")
        wait_for("the bubble after Nemo's ShowFile", lambda: bubble_shows("Rain on Tin 01.wav"))
        s.previewer("org.gnome.NautilusPreviewer.Close")
        wait_for("the bubble to hide after Nemo's Close", lambda: not bubble_shows("Rain on Tin 01.wav"))
        if first.poll() is not None:
            raise AssertionError("quorvel ended with status %s" % first.returncode)

        log("loudness fills in and Play advances the time label")
        subprocess.run([binary, wind], env=s.env, capture_output=True, timeout=WAIT)
        wait_for("the bubble of the long file", lambda: bubble_shows("Wind 03.wav", "22kHz · 24-bit · 1ch · 0:20.000"))
        tile = wait_for("the integrated loudness tile", integrated_tile)
        log("  tile:", tile)
        start = time_label()
        log("  time label before Play:", start)
        # Pressed once only: a second press would pause again.
        wait_for("the Play button", lambda: find_showing(lambda n: n.name == "Play" and n.getRole() in _button_roles()))
        if not press("Play"):
            raise AssertionError("the Play button's action did not run")
        moved = wait_for("the time label to advance",
                         lambda: (lambda t: t if t and t != start and t not in ("0:00", "0:00.00") else None)(time_label()))
        log("  time label while playing:", moved)
        press("Pause")

        log("a click into the bubble gives it the keyboard; Left shows the file before in the folder")
        import pyatspi
        label = wait_for("the time label", lambda: find_showing(lambda n: n.description == "Playhead time"))
        box = label.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(box.x + box.width // 2, box.y + box.height // 2, "b1c")
        wait_for("the bubble to have the keyboard", bubble_active)
        # Pressed once only: a second press would go one more file back.
        pyatspi.Registry.generateKeyboardEvent(0xff51, None, pyatspi.KEY_SYM)  # Left
        wait_for("the file before in the folder", lambda: bubble_shows("Rain on Tin 01.wav"))
        log("passed")
        return 0
    except AssertionError as e:
        s.report_failure(e)
        return 1
    finally:
        s.close()


if __name__ == "__main__":
    sys.exit(main(run, __doc__))

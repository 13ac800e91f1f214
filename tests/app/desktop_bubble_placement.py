#!/usr/bin/env python3
"""The bubble of the real binary on three desktops under openbox, each with a panel along the bottom
that the window manager leaves out of the work area: 1600 × 1000, a 1366 × 768 laptop, and a
2560 × 1440 screen at twice the scale (QT_SCALE_FACTOR=2). With the pointer in the middle, near the
bottom and at (40, 40), for a stereo and a 6-channel file, the bubble must lie wholly inside the work
area (read from the X server, as the window manager sees it) after the metadata, after the loudness,
after "Sort & Name" brought four name candidates (from a stand-in naming service on 127.0.0.1), and
after the issue details were opened; and then no two labels or buttons on screen may overlap (read
through AT-SPI). Where the pointer leaves room, the bubble sits 16 below or above it. A screenshot of
each desktop is left next to the test (desktop_bubble_placement-WIDTHxHEIGHT.png).

Exit status 0 passed, 1 failed, 77 skipped (a tool this test needs is not installed).
Usage: desktop_bubble_placement.py BUILD/quorvel [SCREENSHOT.png]
"""

import os
import subprocess
import sys

from desktop_harness import (WAIT, X11, NamingService, Session, _button_roles, app_window_extents, bubble_shows,
                             each_in_own_session,
                             find_showing, inside, integrated_tile, log, main, overlapping_controls, settled,
                             showing_controls, showing_labels, wait_for, write_wav)

CANDIDATE = {"category": "AMBIENCE", "subcategory": "Forest", "fx_name": "Dawn", "variation": "Chorus",
             "suggested_name": "AMBForst_Dawn Chorus_JD.wav", "confidence": 0.8, "reasoning": "Birdsong."}
ANSWER = {"content_type": "ambience", "description": "Birdsong at dawn.", "keywords": ["birds"],
          "candidates": [dict(CANDIDATE, variation=v) for v in ("Chorus", "Close", "Distant", "Stream")]}

# screen in pixels, scale factor, panel height in pixels, then the files: (pointer in pixels, channels)
DESKTOPS = [
    ((1600, 1000), 1, 40, [((800, 200), 2), ((800, 601), 2), ((800, 900), 2), ((800, 601), 6)]),
    ((1366, 768), 1, 30, [((40, 40), 6), ((700, 700), 2)]),
    ((2560, 1440), 2, 60, [((80, 80), 6)]),
]


def bubble_frame(x, scale):
    """The bubble's frame on the X server once it is the one the app asked for (a loaded machine may
    show the window manager's intermediate states for a while)."""
    windows = x.client_windows("quorvel")
    if len(windows) != 1 or windows[0][1] != app_window_extents(scale):
        return None
    return windows[0][1]


def measured(channels):
    """The metadata (the channel count in the format line) and a measured integrated loudness are
    shown."""
    tile = integrated_tile()
    return tile is not None and any(ch.isdigit() for ch in tile) and \
        any(("%dch" % channels) in t for t in showing_labels())


def press_button(match):
    node = find_showing(lambda n: n.getRole() in _button_roles() and match(n))
    if node is None:
        return False
    action = node.queryAction()
    return action.nActions > 0 and action.doAction(0)


def check_inside(x, scale, area, stage):
    frame = settled(lambda: bubble_frame(x, scale), "the bubble's frame " + stage)
    log("  %s: bubble %s, work area %s" % (stage, frame, area))
    if not inside(frame, area):
        raise AssertionError("%s: the bubble %s is not inside the work area %s" % (stage, frame, area))
    return frame


def check_no_overlap(stage):
    controls = showing_controls()
    pairs = overlapping_controls(controls)
    if pairs:
        raise AssertionError("%s: controls overlap: %s" % (stage, pairs[:6]))
    log("  %s: %d controls on screen, none overlapping" % (stage, len(controls)))


def show_file(s, x, binary, path, pointer, title, channels):
    x.move_pointer(*pointer)
    r = subprocess.run([binary, path], env=s.env, capture_output=True, timeout=WAIT)
    if r.returncode != 0:
        raise AssertionError("quorvel FILE: status %d: %s" % (r.returncode, r.stderr.decode()))
    wait_for("the bubble of " + title, lambda: bubble_shows(title))
    wait_for("the metadata and loudness of " + title, lambda: measured(channels))


def desktop(binary, screenshot, screen, scale, panel, files):
    s = Session(binary, screenshot, screen=screen, window_manager=["openbox"])
    naming = NamingService(ANSWER)
    x = None
    try:
        s.start_desktop()
        x = X11(s.display)
        x.add_panel("bottom", panel)
        area = x.work_area()
        log("desktop %dx%d at %dx, work area %s" % (screen[0], screen[1], scale, area))
        s.env.update({"QUORVEL_API_BASE_URL": naming.url, "ANTHROPIC_API_KEY": "test-key",
                      "QT_SCALE_FACTOR": str(scale)})
        sounds = os.path.join(s.tmp, "Sounds")
        os.makedirs(sounds)
        app_log = open(os.path.join(s.tmp, "quorvel.log"), "w")
        app = None
        for n, (pointer, channels) in enumerate(files):
            title = "Take %d %dch.wav" % (n + 1, channels)
            path = os.path.join(sounds, title)
            write_wav(path, channels=channels, seconds=1.0, tone=True)
            log("%s with the pointer at %s" % (title, pointer))
            if app is None:
                x.move_pointer(*pointer)
                app = s.spawn([binary, path], stdout=app_log, stderr=subprocess.STDOUT)
                wait_for("the bubble of " + title, lambda: bubble_shows(title) or app.poll() is not None)
                if app.poll() is not None:
                    raise AssertionError("quorvel ended with status %s" % app.returncode)
                wait_for("the metadata and loudness of " + title, lambda: measured(channels))
            else:
                show_file(s, x, binary, path, pointer, title, channels)
            frame = check_inside(x, scale, area, "loudness shown")
            # Beside the pointer wherever there is room: 16 below it, else 16 above it.
            px, py = pointer
            gap = 16 * scale
            if py + gap + frame[3] <= area[1] + area[3] and frame[1] != py + gap:
                raise AssertionError("bubble %s not 16 below the pointer %s" % (frame, pointer))
            if py + gap + frame[3] > area[1] + area[3] and py - gap - frame[3] >= area[1] \
                    and frame[1] + frame[3] != py - gap:
                raise AssertionError("bubble %s not 16 above the pointer %s" % (frame, pointer))

            if not press_button(lambda node: "Sort" in (node.name or "")):
                raise AssertionError("no Sort & Name button")
            wait_for("four name candidates", lambda: sum(1 for c in showing_controls() if "AMBForst_Dawn" in c[1]) >= 4)
            check_inside(x, scale, area, "candidates shown")
            check_no_overlap("candidates shown")
            if not press_button(lambda node: node.description == "Show details"):
                raise AssertionError("no issue row to open (labels: %s)" % showing_labels())
            wait_for("the issue details", lambda: any(t.startswith("\u2022") for t in showing_labels()))
            frame = check_inside(x, scale, area, "issues expanded")
            check_no_overlap("issues expanded")
            # The title row and the transport stay in the bubble, scrolled or not. (Qt gives AT-SPI
            # its extents in device-independent units.)
            for name in (title, "Play"):
                node = wait_for(name + " on screen", lambda: [c for c in showing_controls() if c[1] == name])
                if not inside(tuple(v * scale for v in node[0][2]), frame):
                    raise AssertionError("%s at %s is not inside the bubble %s" % (name, node[0][2], frame))
        if screenshot:
            s.screenshot = screenshot.replace(".png", "-%dx%d.png" % screen)
            s.screenshot_now()
        if app.poll() is not None:
            raise AssertionError("quorvel ended with status %s" % app.returncode)
        return True
    except AssertionError as e:
        s.report_failure(e, screenshot and screenshot.replace(".png", "-%dx%d-failed.png" % screen))
        return False
    finally:
        if x is not None:
            x.close()
        naming.close()
        s.close()


def run(binary, screenshot):
    def one(i):
        ok = desktop(binary, screenshot, *DESKTOPS[i])
        log("passed" if ok else "failed")
        return 0 if ok else 1
    return each_in_own_session(len(DESKTOPS), one)


if __name__ == "__main__":
    sys.exit(main(run, __doc__))

#!/usr/bin/env python3
"""The search window through the real binary, as a user drives it under openbox: `quorvel search
--window` starts the app with its window open, which says that there is no catalog yet; `quorvel index`
makes a tiny one from generated WAVs; typing in the field lists the matching files; Down from the
field moves into the list and the bubble shows that row's file beside the window; Down again and the
bubble follows. A second `quorvel search --window` goes to the running app. Once on a 1366 × 768
screen and once on a 2732 × 1536 screen at twice the scale (QT_SCALE_FACTOR=2); screenshots are left
next to the test as desktop_search.png and desktop_search-2x.png.

Exit status 0 passed, 1 failed, 77 skipped (a tool this test needs is not installed).
Usage: desktop_search.py BUILD/quorvel [SCREENSHOT.png]
"""

import os
import subprocess
import sys

from desktop_harness import (WAIT, X11, Session, bubble_shows, each_in_own_session, find_showing, log, main,
                             quorvel_app, wait_for, write_wav)

DESKTOPS = [((1366, 768), 1), ((2732, 1536), 2)]
SOUNDS = ["Door Wood Creak 01.wav", "Door Wood Slam 02.wav", "Rain on Tin Roof.wav"]


def results_table():
    import pyatspi
    return find_showing(lambda n: n.getRole() == pyatspi.ROLE_TABLE and n.name == "Search results")


def row_names():
    """The Name cells of the list, top to bottom; None while the list is not on screen."""
    table = results_table()
    if table is None:
        return None
    t = table.queryTable()
    names = []
    for r in range(t.nRows):
        cell = t.getAccessibleAt(r, 0)
        names.append(cell.name if cell is not None else None)
    return names


def status_text():
    node = find_showing(lambda n: n.description == "Search status")
    return node.name if node is not None else None


def top_windows():
    """Extents (x, y, width, height) of the app's windows on screen, by accessible name."""
    import pyatspi
    app = quorvel_app()
    found = {}
    for i in range(app.childCount if app is not None else 0):
        try:
            w = app.getChildAtIndex(i)
            if w.getState().contains(pyatspi.STATE_SHOWING):
                e = w.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                found[w.name or ""] = (e.x, e.y, e.width, e.height)
        except Exception:
            continue
    return found


def desktop(binary, screenshot, screen, scale):
    s = Session(binary, screenshot, screen=screen, window_manager=["openbox"])
    x = None
    try:
        s.start_desktop()
        x = X11(s.display)
        s.env["QT_SCALE_FACTOR"] = str(scale)
        sounds = os.path.join(s.tmp, "Sounds")
        os.makedirs(sounds)
        for name in SOUNDS:
            write_wav(os.path.join(sounds, name), seconds=0.5)

        log("quorvel search --window starts the app with the window; no catalog yet")
        app_log = open(os.path.join(s.tmp, "quorvel.log"), "w")
        app = s.spawn([binary, "search", "--window"], stdout=app_log, stderr=subprocess.STDOUT)
        field = wait_for("the search field", lambda: find_showing(lambda n: n.name == "Search library")
                         or app.poll() is not None)
        if app.poll() is not None:
            raise AssertionError("quorvel ended with status %s" % app.returncode)
        wait_for("the no-catalog line", lambda: (status_text() or "").startswith("No library catalog yet."))
        if os.path.exists(os.path.join(s.env["HOME"], ".quorvel", "catalog.db")):
            raise AssertionError("opening the window made a catalog")

        log("quorvel index makes the catalog")
        r = subprocess.run([binary, "index", sounds], env=s.env, capture_output=True, text=True, timeout=WAIT * 4)
        if r.returncode != 0:
            raise AssertionError("quorvel index: status %d: %s" % (r.returncode, r.stderr))
        log("  " + r.stdout.strip())

        log("typing lists the matching files")
        wait_for("the field to have the keyboard", lambda: field.getState().contains(__import__("pyatspi").STATE_FOCUSED))
        x.type("door")
        rows = wait_for("two rows", lambda: (lambda n: n if n is not None and len(n) == 2 else None)(row_names()))
        log("  rows:", rows)
        if sorted(rows) != sorted(SOUNDS[:2]):
            raise AssertionError("the list shows %s" % rows)
        wait_for("the count line", lambda: status_text() == "2 sounds")

        log("Down moves into the list: the bubble shows its first row beside the window")
        x.key("Down")
        wait_for("the bubble of " + rows[0], lambda: bubble_shows(rows[0]))
        windows = wait_for("both windows", lambda: (lambda w: w if len(w) == 2 and "Search Library" in w else None)(top_windows()))
        search = windows.pop("Search Library")
        bubble = list(windows.values())[0]
        log("  search window %s, bubble %s" % (search, bubble))
        if bubble[0] < search[0] + search[2] and bubble[0] + bubble[2] > search[0]:
            raise AssertionError("the bubble %s covers the search window %s" % (bubble, search))

        log("Down again: the bubble follows")
        x.key("Down")
        wait_for("the bubble of " + rows[1], lambda: bubble_shows(rows[1]))
        s.screenshot_now()

        log("a second quorvel search --window goes to the running app")
        r = subprocess.run([binary, "search", "--window"], env=s.env, capture_output=True, text=True, timeout=WAIT)
        if r.returncode != 0:
            raise AssertionError("second quorvel search --window: status %d: %s" % (r.returncode, r.stderr))
        if app.poll() is not None:
            raise AssertionError("quorvel ended with status %s" % app.returncode)
        wait_for("the search window still there", lambda: "Search Library" in top_windows())
        log("passed")
        return 0
    except AssertionError as e:
        s.report_failure(e, s.screenshot)
        return 1
    finally:
        if x is not None:
            x.close()
        s.close()


def run(binary, screenshot):
    def one(i):
        screen, scale = DESKTOPS[i]
        shot = None
        if screenshot:
            base, ext = os.path.splitext(screenshot)
            shot = screenshot if scale == 1 else "%s-%dx%s" % (base, scale, ext)
        log("== %dx%d at %dx" % (screen[0], screen[1], scale))
        return desktop(binary, shot, screen, scale)
    return each_in_own_session(len(DESKTOPS), one)


if __name__ == "__main__":
    sys.exit(main(run, __doc__))

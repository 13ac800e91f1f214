#!/usr/bin/env python3
"""State between files, rating and filing with the real binary, driven through AT-SPI as a screen reader
drives it, under openbox.

- A channel muted through its chip's accessible action on one file is not carried to the next: after
  showing another file and coming back, every chip reads off.
- A rating given through the quality button's accessible "Toggle" rates the sound: the label reads
  confirmed, the status line says the file was tagged, and `quorvel analyze --json` reads the tag back.
- After picking a name (the naming service is a small HTTP server on 127.0.0.1), the file manager's
  ShowFile of a neighbour right after the move leaves the bubble on the filed file; one that comes
  later shows the neighbour.

Exit status 0 passed, 1 failed, 77 skipped (a tool this test needs is not installed).
Usage: desktop_flows.py BUILD/quorvel [SCREENSHOT.png]
"""

import json
import os
import subprocess
import sys
import time
import urllib.parse

from desktop_harness import (WAIT, NamingService, Session, bubble_shows, checked, find_showing, log, main, press, showing_labels,
                             toggle, wait_for, write_wav)

ANSWER = {
    "content_type": "ambience_exterior", "description": "Crickets at dusk.", "keywords": ["night", "insects"],
    "candidates": [{"category": "AMB", "subcategory": "Forest", "fx_name": "Crickets", "variation": "Dusk",
                    "suggested_name": "AMB_Forest_Crickets_Dusk.wav", "confidence": 0.8, "reasoning": "Because."}],
}


def uri(path):
    return "file://" + urllib.parse.quote(path)


def label_starting(prefix):
    return next((t for t in showing_labels() if t.startswith(prefix)), None)


def run(binary, screenshot):
    s = Session(binary, screenshot, screen=(1366, 768), window_manager=["openbox"])
    naming = NamingService(ANSWER)
    try:
        s.start_desktop()
        takes = os.path.join(s.tmp, "Takes")
        library = os.path.join(s.tmp, "Library")
        os.makedirs(takes)
        one, two, three = (os.path.join(takes, "Take %d.wav" % i) for i in (1, 2, 3))
        for path in (one, two, three):
            write_wav(path, seconds=2.0, tone=True)
        s.env.update({"QUORVEL_API_BASE_URL": naming.url,
                      "ANTHROPIC_API_KEY": "sk-test-dummy"})
        for key, value in (("library_root", library), ("creator_id", "qa")):
            r = subprocess.run([binary, "settings", "set", key, value], env=s.env, capture_output=True, text=True,
                               timeout=WAIT)
            if r.returncode != 0:
                raise AssertionError("settings set %s: %s" % (key, r.stderr))

        app_log = open(os.path.join(s.tmp, "quorvel.log"), "w")
        app = s.spawn([binary, one], stdout=app_log, stderr=subprocess.STDOUT)
        wait_for("the bubble of Take 1", lambda: bubble_shows("Take 1.wav") or app.poll() is not None)
        if app.poll() is not None:
            raise AssertionError("quorvel ended with status %s" % app.returncode)

        log("mute R through the chip's accessible action, show another file, come back: the chips read off")
        wait_for("the mute chip of R", lambda: checked("Mute channel R") is not None)
        if not toggle("Mute channel R"):
            raise AssertionError("the mute chip has no Toggle action")
        wait_for("the chip to read on", lambda: checked("Mute channel R") is True)
        subprocess.run([binary, two], env=s.env, capture_output=True, timeout=WAIT)
        wait_for("the bubble of Take 2", lambda: bubble_shows("Take 2.wav") and checked("Mute channel R") is not None)
        subprocess.run([binary, one], env=s.env, capture_output=True, timeout=WAIT)
        wait_for("the bubble of Take 1 again", lambda: bubble_shows("Take 1.wav") and checked("Mute channel R") is not None)
        if checked("Mute channel R") or checked("Solo channel R"):
            raise AssertionError("a chip of Take 1 still reads on after another file")

        log("rate through the quality button's accessible Toggle")
        wait_for("the verdict", lambda: label_starting("● ") is not None and checked("Good") is not None)
        if not toggle("Good"):
            raise AssertionError("the Good button has no Toggle action")
        wait_for("the confirmed rating", lambda: "● GOOD  (confirmed)" in showing_labels())
        wait_for("the status to say the file was tagged",
                 lambda: "✓ Rated GOOD — tagged in the file (bext chunk added)" in showing_labels())
        analysed = subprocess.run([binary, "analyze", "--json", one], env=s.env, capture_output=True, text=True,
                                  timeout=WAIT)
        tags = json.loads(analysed.stdout.splitlines()[0]).get("tags", {})
        if tags.get("quality") != "good":
            raise AssertionError("analyze reads the tags %r" % tags)
        if any("QUALITY:" in t for t in showing_labels()):
            raise AssertionError("a raw tag shows in the bubble")

        log("pick a name; the file manager's selection after the move does not take the bubble away")
        wait_for("Sort & Name", lambda: find_showing(lambda n: "Sort" in (n.name or "") and "Name" in (n.name or "")))
        node = find_showing(lambda n: "Sort" in (n.name or "") and "Name" in (n.name or ""))
        if not press(node.name):
            raise AssertionError("Sort & Name did not press")
        candidate = "AMB/Forest  AMB_Forest_Crickets_Dusk.wav  80%"
        wait_for("the candidate", lambda: find_showing(lambda n: n.name == candidate))
        picked = time.monotonic()
        if not press(candidate):
            raise AssertionError("the candidate did not press")
        filed = "✓ Filed → Library/AMB/Forest/AMB_Forest_Crickets_Dusk_QA.wav"
        wait_for("the filing", lambda: filed in showing_labels())
        s.previewer("org.gnome.NautilusPreviewer2.ShowFile", uri(two), "x11:0", "false")
        answered = time.monotonic()
        if answered - picked < 1.9:
            # The neighbour came within the two seconds after the move ended (it ended after the pick).
            time.sleep(0.5)
            if not bubble_shows("AMB_Forest_Crickets_Dusk_QA.wav", filed):
                raise AssertionError("the bubble left the filed file: %r" % showing_labels())
            if find_showing(lambda n: n.name == "Undo") is None:
                raise AssertionError("no Undo beside the filing")
            log("  the neighbour came %.2f s after the pick; the bubble stayed" % (answered - picked))
        else:
            log("  the machine took %.2f s from the pick to the neighbour; the two-second check is left out"
                % (answered - picked))
        s.screenshot_now()
        time.sleep(2.2)
        s.previewer("org.gnome.NautilusPreviewer2.ShowFile", uri(three), "x11:0", "false")
        wait_for("a later selection to show", lambda: bubble_shows("Take 3.wav"))
        if not os.path.exists(os.path.join(library, "AMB", "Forest", "AMB_Forest_Crickets_Dusk_QA.wav")):
            raise AssertionError("the filed file is not in the library")
        log("passed")
        return 0
    except AssertionError as e:
        s.report_failure(e)
        return 1
    finally:
        naming.close()
        s.close()


if __name__ == "__main__":
    sys.exit(main(run, __doc__))

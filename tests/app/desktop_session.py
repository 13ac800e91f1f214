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

import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import wave

SKIP = 77
WAIT = float(os.environ.get("QUORVEL_SESSION_WAIT", "60"))  # generous: a loaded 2-core machine


def log(*args):
    print(*args, flush=True)


def wait_for(what, condition, timeout=WAIT, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def write_wav(path, rate=48000, channels=2, seconds=1.0, tone=False):
    frames = int(rate * seconds)
    # 24-bit, a quiet ramp where only the format line matters; a 440 Hz tone at half scale where the
    # loudness must be measurable.
    if tone:
        sample = lambda i: int(0.5 * 8388607 * math.sin(2 * math.pi * 440 * i / rate))
    else:
        sample = lambda i: int((i % 4800) * 100)
    one = b"".join(sample(i).to_bytes(3, "little", signed=True) * channels for i in range(frames))
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(3)
        w.setframerate(rate)
        w.writeframes(one)


def missing_tools():
    missing = [t for t in ("Xvfb", "dbus-run-session", "gdbus") if shutil.which(t) is None]
    if not os.access("/usr/libexec/at-spi-bus-launcher", os.X_OK):
        missing.append("at-spi-bus-launcher (at-spi2-core)")
    try:
        import pyatspi  # noqa: F401
    except Exception:
        missing.append("pyatspi (python3-pyatspi)")
    return missing


class Session:
    def __init__(self, binary, screenshot):
        self.binary = binary
        self.screenshot = screenshot
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="quorvel-session-")
        self.env = dict(os.environ)

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, stdout=kw.pop("stdout", subprocess.DEVNULL),
                             stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
        self.procs.append(p)
        return p

    def start_desktop(self):
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "run")
        config = os.path.join(home, ".config")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(os.path.join(config, "Quorvel"))
        # Forced on: the machine may have another previewer installed for the name.
        with open(os.path.join(config, "Quorvel", "Quorvel.conf"), "w") as f:
            f.write("[General]\npreviewInFiles=true\n")
        self.env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime, "XDG_CONFIG_HOME": config,
                         "QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                         "QT_ACCESSIBILITY": "1", "SDL_AUDIODRIVER": "dummy", "NO_AT_BRIDGE": "0"})
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("QUORVEL_INSTANCE_NAME", None)

        read_fd, write_fd = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                   pass_fds=(write_fd,))
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            deadline = time.monotonic() + WAIT
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display
        log("display", self.display)

        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_for("the accessibility bus", lambda: self.gdbus_ok(
            ["call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
             "--method", "org.a11y.Bus.GetAddress"]))

    def gdbus(self, args):
        return subprocess.run(["gdbus"] + args, env=self.env, capture_output=True, text=True, timeout=WAIT)

    def gdbus_ok(self, args):
        return self.gdbus(args).returncode == 0

    def previewer(self, method, *args):
        r = self.gdbus(["call", "--session", "--dest", "org.gnome.NautilusPreviewer",
                        "--object-path", "/org/gnome/NautilusPreviewer", "--method", method, *args])
        if r.returncode != 0:
            raise AssertionError(method + " failed: " + r.stderr.strip())
        return r.stdout.strip()

    def screenshot_now(self):
        if not self.screenshot or shutil.which("ffmpeg") is None:
            return
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1280x800",
                        "-i", self.display, "-frames:v", "1", self.screenshot], env=self.env, timeout=WAIT)
        log("screenshot", self.screenshot)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


# -- reading the accessibility tree --------------------------------------------------------------

def quorvel_app():
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.name and app.name.lower() == "quorvel":
                return app
        except Exception:
            continue
    return None


def showing_labels():
    """The texts of the labels of the app that are on screen now."""
    import pyatspi
    app = quorvel_app()
    texts = []
    if app is None:
        return texts

    def walk(node, depth):
        if node is None or depth > 40:
            return
        try:
            states = node.getState()
            if not states.contains(pyatspi.STATE_SHOWING):
                return
            if node.getRole() == pyatspi.ROLE_LABEL and node.name:
                texts.append(node.name)
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i), depth + 1)
        except Exception:
            return

    for i in range(app.childCount):
        walk(app.getChildAtIndex(i), 0)
    return texts


def find_showing(match):
    """The first node of the app on screen now for which match(node) is true, or None."""
    import pyatspi
    app = quorvel_app()
    if app is None:
        return None

    def walk(node, depth):
        if node is None or depth > 40:
            return None
        try:
            if not node.getState().contains(pyatspi.STATE_SHOWING):
                return None
            if match(node):
                return node
            for i in range(node.childCount):
                found = walk(node.getChildAtIndex(i), depth + 1)
                if found is not None:
                    return found
        except Exception:
            return None
        return None

    for i in range(app.childCount):
        found = walk(app.getChildAtIndex(i), 0)
        if found is not None:
            return found
    return None


def integrated_tile():
    node = find_showing(lambda n: (n.name or "").startswith("Integrated ") and (n.name or "").endswith(" LUFS"))
    return node.name if node is not None else None


def time_label():
    node = find_showing(lambda n: n.description == "Playhead time")
    return node.name if node is not None else None


def press(name):
    """Presses the on-screen button called `name` through its accessible action; False when not found."""
    node = find_showing(lambda n: n.name == name and n.getRole() in _button_roles())
    if node is None:
        return False
    action = node.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    index = names.index("press") if "press" in names else 0
    return action.nActions > 0 and action.doAction(index)


def _button_roles():
    import pyatspi
    return (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)


def bubble_active():
    """Whether a window of the app is the active one (has the keyboard)."""
    import pyatspi
    app = quorvel_app()
    if app is None:
        return False
    for i in range(app.childCount):
        try:
            if app.getChildAtIndex(i).getState().contains(pyatspi.STATE_ACTIVE):
                return True
        except Exception:
            continue
    return False


def bubble_shows(*texts):
    labels = showing_labels()
    return all(t in labels for t in texts)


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
                 lambda: first.poll() is None and bubble_shows("Rain on Tin 01.wav", "48kHz · 24-bit · 2ch · 0:01.00")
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
        wait_for("the handed-over file", lambda: bubble_shows("Door Slam 02.wav", "44kHz · 24-bit · 1ch · 0:00.50"))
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
        wait_for("the bubble of the long file", lambda: bubble_shows("Wind 03.wav", "22kHz · 24-bit · 1ch · 0:20.00"))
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
        log("FAILED:", e)
        try:
            log(open(os.path.join(s.tmp, "quorvel.log")).read()[-3000:])
            log("labels on screen:", showing_labels())
        except Exception:
            pass
        return 1
    finally:
        s.close()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    screenshot = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    if os.environ.get("QUORVEL_IN_SESSION") != "1":
        missing = missing_tools()
        if missing:
            print("skipped: not installed: " + ", ".join(missing))
            return SKIP
        env = dict(os.environ, QUORVEL_IN_SESSION="1")
        return subprocess.call(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                               env=env)
    return run(binary, screenshot)


if __name__ == "__main__":
    sys.exit(main())

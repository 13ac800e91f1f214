"""What the out-of-process desktop tests share: a desktop of their own and the app read as a user reads it.

A private session bus (each test runs itself again under dbus-run-session, see `main`), an X server
(Xvfb on a display it picks itself), the accessibility bus, then the real binary; the app's on-screen
texts and buttons are read and pressed through AT-SPI, as a screen reader does. Every wait is bounded
and generous (QUORVEL_SESSION_WAIT, default 60 s): these tests must pass on a loaded machine.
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
    def __init__(self, binary, screenshot, screen=(1280, 800), window_manager=None):
        """screen: the X screen's size in pixels; window_manager: None, or a command started on the
        display before the app (for example ["openbox"]) so that placement, stacking and focus are a
        real window manager's."""
        self.screen = screen
        self.window_manager = window_manager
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
        self.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % self.screen, "-nolisten", "tcp"],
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
        if self.window_manager:
            self.spawn(self.window_manager)
            wait_for("the window manager", self.window_manager_running)

        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_for("the accessibility bus", lambda: self.gdbus_ok(
            ["call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
             "--method", "org.a11y.Bus.GetAddress"]))

    def window_manager_running(self):
        """An EWMH window manager announces itself on the root window (_NET_SUPPORTING_WM_CHECK)."""
        r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True,
                           text=True, timeout=WAIT)
        return r.returncode == 0 and "window id" in r.stdout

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
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "%dx%d" % self.screen,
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


def toggle(name):
    """Flips the on-screen toggle (checkable button, chip, checkbox) called `name` through its accessible
    "Toggle" action, as a screen reader does; False when not found."""
    node = find_showing(lambda n: n.name == name and n.getRole() in _button_roles() + _check_roles())
    if node is None:
        return False
    action = node.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    return "toggle" in names and action.doAction(names.index("toggle"))


def checked(name):
    """Whether the on-screen toggle called `name` is on; None when it is not on screen."""
    import pyatspi
    node = find_showing(lambda n: n.name == name and n.getRole() in _button_roles() + _check_roles())
    return None if node is None else node.getState().contains(pyatspi.STATE_CHECKED)


def _check_roles():
    import pyatspi
    return (pyatspi.ROLE_CHECK_BOX,)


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


def main(run, doc):
    """Runs `run(binary, screenshot)` inside a private session bus; 77 when a tool is missing."""
    if len(sys.argv) < 2:
        print(doc)
        return 2
    binary = os.path.abspath(sys.argv[1])
    screenshot = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    if os.environ.get("QUORVEL_IN_SESSION") != "1":
        missing = missing_tools()
        if missing:
            print("skipped: not installed: " + ", ".join(missing))
            return SKIP
        env = dict(os.environ, QUORVEL_IN_SESSION="1")
        script = os.path.abspath(sys.modules["__main__"].__file__)
        return subprocess.call(["dbus-run-session", "--", sys.executable, script] + sys.argv[1:], env=env)
    return run(binary, screenshot)

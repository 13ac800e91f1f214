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

    def start_x_server(self, size):
        """An Xvfb of the session's own on the first free display (it writes the number it took); returns
        the display name."""
        read_fd, write_fd = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size + "x24", "-nolisten", "tcp"],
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
        return ":" + number.decode().strip()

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

        self.display = self.start_x_server("%dx%d" % self.screen)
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

    def report_failure(self, error, screenshot=None):
        """Says why a scenario failed, with the end of the app's log (quorvel.log in the session's
        folder) and the labels on screen; with `screenshot`, a picture of the screen there too."""
        log("FAILED:", error)
        try:
            log(open(os.path.join(self.tmp, "quorvel.log")).read()[-3000:])
            log("labels on screen:", showing_labels())
            if screenshot:
                self.screenshot = screenshot
                self.screenshot_now()
        except Exception:
            pass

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


# -- the X11 desktop around the app: panels, the pointer, windows and their EWMH properties ------------

class X11:
    """A client connection to the session's X server (python3-xlib), for what a desktop does around
    the app: a panel that reserves a strip of the screen, the pointer, a stand-in file manager window,
    and reading windows' geometry and EWMH properties as a taskbar reads them."""

    def __init__(self, display):
        from Xlib import display as xdisplay
        self.d = xdisplay.Display(display)
        self.root = self.d.screen().root
        self.windows = []

    def atom(self, name):
        return self.d.intern_atom(name)

    def atom_name(self, atom):
        return self.d.get_atom_name(atom)

    def close(self):
        try:
            self.d.close()
        except Exception:
            pass

    def work_area(self):
        """The window manager's work area of the first desktop: (x, y, width, height)."""
        from Xlib import X
        prop = self.root.get_full_property(self.atom("_NET_WORKAREA"), X.AnyPropertyType)
        return tuple(prop.value[:4]) if prop is not None and len(prop.value) >= 4 else None

    def add_panel(self, edge, thickness):
        """A dock window along the bottom or top edge that reserves `thickness` pixels with
        _NET_WM_STRUT_PARTIAL, as a taskbar does; waits until the work area leaves the strip out."""
        from Xlib import X, Xatom
        width, height = self.root.get_geometry().width, self.root.get_geometry().height
        y = height - thickness if edge == "bottom" else 0
        w = self.root.create_window(0, y, width, thickness, 0, X.CopyFromParent, X.InputOutput,
                                    X.CopyFromParent, background_pixel=self.d.screen().white_pixel)
        w.set_wm_name("panel")
        w.set_wm_class("panel", "Panel")
        self._place(w, 0, y, width, thickness)
        w.change_property(self.atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32, [self.atom("_NET_WM_WINDOW_TYPE_DOCK")])
        # left, right, top, bottom, then the start and end of each strip along its edge
        strut = [0, 0, 0, thickness, 0, 0, 0, 0, 0, 0, 0, width - 1] if edge == "bottom" else \
                [0, 0, thickness, 0, 0, 0, 0, 0, 0, width - 1, 0, 0]
        w.change_property(self.atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32, strut)
        w.change_property(self.atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, strut[:4])
        w.map()
        self.d.sync()
        self.windows.append(w)
        wait_for("the work area without the panel", lambda: (self.work_area() or (0, 0, 0, 0))[3] == height - thickness)
        return w

    def add_window(self, name, wm_class, x, y, width, height):
        """A plain top-level window, mapped and given the focus through the window manager."""
        from Xlib import X
        w = self.root.create_window(x, y, width, height, 0, X.CopyFromParent, X.InputOutput, X.CopyFromParent,
                                    background_pixel=self.d.screen().white_pixel,
                                    event_mask=X.ExposureMask | X.FocusChangeMask)
        w.set_wm_name(name)
        w.set_wm_class(wm_class, wm_class.capitalize())
        self._place(w, x, y, width, height)
        w.set_wm_hints(flags=1, input=1)  # InputHint: takes the focus
        w.map()
        self.d.sync()
        self.windows.append(w)
        wait_for(name + " on screen", lambda: w.get_attributes().map_state == X.IsViewable)
        return w

    @staticmethod
    def _place(window, x, y, width, height):
        """Where the window asks to be (the window manager places it itself otherwise)."""
        from Xlib import Xutil
        window.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.USSize, x=x, y=y, width=width, height=height)

    def activate(self, window):
        """Asks the window manager to give `window` the focus, as a pager does (_NET_ACTIVE_WINDOW)."""
        from Xlib import X
        from Xlib.protocol import event
        e = event.ClientMessage(window=window, client_type=self.atom("_NET_ACTIVE_WINDOW"),
                                data=(32, [2, X.CurrentTime, 0, 0, 0]))
        self.root.send_event(e, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.d.sync()

    def active_window(self):
        from Xlib import X
        prop = self.root.get_full_property(self.atom("_NET_ACTIVE_WINDOW"), X.AnyPropertyType)
        return prop.value[0] if prop is not None and len(prop.value) else None

    def focus_window(self):
        """The window with the keyboard focus, or the top-level client window that holds it."""
        focus = self.d.get_input_focus().focus
        return focus.id if hasattr(focus, "id") else int(focus)

    def move_pointer(self, x, y):
        self.root.warp_pointer(x, y)
        self.d.sync()

    def click(self, x, y):
        from Xlib import X
        from Xlib.ext import xtest
        self.move_pointer(x, y)
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def key(self, name):
        """Presses and releases one key (an X keysym name: "d", "Down", "space", "Return") in the
        window with the focus, as the keyboard does."""
        from Xlib import X, XK
        from Xlib.ext import xtest
        code = self.d.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.sync()

    def type(self, text):
        """Types lower-case letters, digits and spaces key by key."""
        for c in text:
            self.key("space" if c == " " else c)

    def client_windows(self, wm_class):
        """The managed, viewable windows whose WM_CLASS has `wm_class`: [(id, (x, y, width, height))]
        with x, y on the root window (the frame of a frameless window adds nothing)."""
        from Xlib import X
        prop = self.root.get_full_property(self.atom("_NET_CLIENT_LIST"), X.AnyPropertyType)
        found = []
        for wid in (prop.value if prop is not None else []):
            w = self.d.create_resource_object("window", wid)
            try:
                cls = w.get_wm_class() or ()
                if wm_class not in cls or w.get_attributes().map_state != X.IsViewable:
                    continue
                g = w.get_geometry()
                origin = w.translate_coords(self.root, 0, 0)
                found.append((wid, (-origin.x, -origin.y, g.width, g.height)))
            except Exception:
                continue
        return found

    def atoms_of(self, wid, prop):
        """The names in an ATOM list property of a window (e.g. _NET_WM_STATE)."""
        from Xlib import X
        w = self.d.create_resource_object("window", wid)
        value = w.get_full_property(self.atom(prop), X.AnyPropertyType)
        return [self.atom_name(a) for a in value.value] if value is not None else []


def each_in_own_session(count, run_one):
    """Runs run_one(i) for i in range(count), each under a session bus of its own (so also its own
    accessibility bus: pyatspi keeps the first one it meets for the life of the process); 0 when all
    passed."""
    which = os.environ.get("QUORVEL_SESSION_INDEX")
    if which is not None:
        return run_one(int(which))
    status = 0
    script = os.path.abspath(sys.modules["__main__"].__file__)
    for i in range(count):
        env = dict(os.environ, QUORVEL_SESSION_INDEX=str(i), QUORVEL_IN_SESSION="1")
        rc = subprocess.call(["dbus-run-session", "--", sys.executable, script] + sys.argv[1:], env=env)
        status = status or rc
    return status


def settled(read, what, still=1.0, timeout=WAIT):
    """The value of read() once it is not None and has stayed the same for `still` seconds (a window
    manager applies a move and a resize one after the other)."""
    deadline = time.monotonic() + timeout
    last, since = None, time.monotonic()
    while True:
        value = read()
        now = time.monotonic()
        if value != last:
            last, since = value, now
        elif value is not None and now - since >= still:
            return value
        if now > deadline:
            raise AssertionError("timed out waiting for %s to settle (last: %s)" % (what, last))
        time.sleep(0.1)


def app_window_extents(scale=1):
    """The extents of the app's window on screen as the app itself sees them (through AT-SPI), in
    pixels: Qt gives them in device-independent units, so times the scale factor."""
    import pyatspi
    app = quorvel_app()
    if app is None:
        return None
    found = []
    for i in range(app.childCount):
        try:
            w = app.getChildAtIndex(i)
            if w.getState().contains(pyatspi.STATE_SHOWING):
                e = w.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                found.append(tuple(v * scale for v in (e.x, e.y, e.width, e.height)))
        except Exception:
            continue
    return found[0] if len(found) == 1 else None


def inside(rect, area):
    x, y, w, h = rect
    ax, ay, aw, ah = area
    return x >= ax and y >= ay and x + w <= ax + aw and y + h <= ay + ah


def showing_controls():
    """The app's labels, buttons and check boxes, and its named groups (the loudness panel, the name
    candidates), on screen now: [(role name, name, extents, path,
    shown)] with extents (x, y, width, height) on the desktop, path the chain of child indexes from
    the app (a control and one inside it can be told apart), and shown the part of the extents inside
    the scroll panes around the control (a row scrolled out of view shows nothing)."""
    import pyatspi
    roles = (pyatspi.ROLE_LABEL, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX)
    app = quorvel_app()
    found = []
    if app is None:
        return found

    def walk(node, path, clip):
        if node is None or len(path) > 40:
            return
        try:
            if not node.getState().contains(pyatspi.STATE_SHOWING):
                return
            e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            extents = (e.x, e.y, e.width, e.height)
            if node.getRole() == pyatspi.ROLE_SCROLL_PANE:
                clip = intersection(clip, extents) if clip else extents
            named_group = node.childCount > 0 and bool(node.name)
            if (node.getRole() in roles or named_group) and e.width > 0 and e.height > 0:
                found.append((node.getRoleName(), node.name or node.description or "", extents, path,
                              intersection(extents, clip) if clip else extents))
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i), path + (i,), clip)
        except Exception:
            return

    for i in range(app.childCount):
        walk(app.getChildAtIndex(i), (i,), None)
    return found


def intersection(a, b):
    x0, y0 = max(a[0], b[0]), max(a[1], b[1])
    x1, y1 = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    return (x0, y0, max(0, x1 - x0), max(0, y1 - y0))


def overlapping_controls(controls):
    """Pairs of controls from showing_controls() whose shown parts share an area; a control and one
    inside it (in the accessibility tree) do not count."""
    pairs = []
    for i, a in enumerate(controls):
        for b in controls[i + 1:]:
            if a[3] == b[3][:len(a[3])] or b[3] == a[3][:len(b[3])]:
                continue
            shared = intersection(a[4], b[4])
            if shared[2] > 0 and shared[3] > 0:
                pairs.append((a[:3], b[:3]))
    return pairs


class NamingService:
    """A stand-in for the naming service on 127.0.0.1 at a free port: every request gets the same
    canned answer, a reply whose text is `answer` (a JSON object as the service writes it)."""

    def __init__(self, answer):
        import http.server
        import json
        import threading
        body = json.dumps({"id": "msg_1", "content": [{"type": "text", "text": json.dumps(answer)}]}).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                self.rfile.read(length)
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

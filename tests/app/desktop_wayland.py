#!/usr/bin/env python3
"""The real binary in Wayland sessions of its own, as a Wayland user gets it.

weston (headless, pixman renderer) with an X server beside it in XWayland's place, a private session
bus and the accessibility bus; the app starts with no platform named, so it must choose native Wayland
itself.
  - No tray host on the bus: one desktop notification (a fake server) says how to reach the settings.
  - Space in Files for a 6-channel file (ShowFile with a window handle weston cannot import): the
    screenshot must show the whole bubble on screen (its dark rounded body with the rounded bottom
    edge above the screen's) and filled (the cyan waveform, texts).
  - A copy in an X11 program reaches the bubble through the X11 clipboard (weston has no
    data-control).
  - With a tray host (a fake StatusNotifierWatcher) the item registers; its icon and its menu are read
    over D-Bus; without XWayland and data-control the menu says copying cannot show files.
  - sway (headless), when installed, offers wlr data-control and xdg-foreign: a copied file shows, a
    copied text changes nothing, two copied files hide the bubble; an unknown parent handle is harmless;
    while the bubble has the keyboard a copy waits until another window has it; with the handle of an
    exported window (Files' stand-in) the bubble opens as that window's child.

The screenshot is left next to the test as desktop_wayland.png.
Exit status 0 passed, 1 failed, 77 skipped (a tool this test needs is not installed).
Usage: desktop_wayland.py BUILD/quorvel [SCREENSHOT.png]
"""

import glob
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from desktop_harness import (SKIP, WAIT, Session, bubble_active, bubble_shows, integrated_tile, log, main, wait_for,
                             write_wav)

HERE = os.path.dirname(os.path.abspath(__file__))
SCREEN = (1366, 768)
BACKGROUND = (0x80, 0x80, 0x80)  # weston's background colour in this test
PREVIEWER = ["--dest", "org.gnome.NautilusPreviewer", "--object-path", "/org/gnome/NautilusPreviewer"]


def uri(path):
    return pathlib.Path(path).as_uri()


class Fake:
    """A bus_fakes.py service; its JSON lines are collected on a thread."""

    def __init__(self, session, kind):
        self.events = []
        self.proc = session.spawn([sys.executable, os.path.join(HERE, "bus_fakes.py"), kind], stdout=subprocess.PIPE,
                                  text=True)
        threading.Thread(target=self._read, daemon=True).start()
        wait_for("the fake " + kind, lambda: any("ready" in e for e in self.events))

    def _read(self):
        for line in self.proc.stdout:
            try:
                self.events.append(json.loads(line))
            except ValueError:
                pass

    def of(self, key):
        return [e[key] for e in list(self.events) if key in e]


class WaylandSession(Session):
    """weston or sway instead of Xvfb; the app finds the compositor through WAYLAND_DISPLAY alone."""

    def start_bus_side(self):
        home = os.path.join(self.tmp, "home")
        self.runtime = os.path.join(self.tmp, "run")
        config = os.path.join(home, ".config")
        os.makedirs(self.runtime, mode=0o700)
        os.makedirs(os.path.join(config, "Quorvel"))
        with open(os.path.join(config, "Quorvel", "Quorvel.conf"), "w") as f:
            f.write("[General]\npreviewInFiles=true\n")
        self.env.update({"HOME": home, "XDG_RUNTIME_DIR": self.runtime, "XDG_CONFIG_HOME": config,
                         "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1", "SDL_AUDIODRIVER": "dummy",
                         "NO_AT_BRIDGE": "0"})
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QUORVEL_PLATFORM", "QUORVEL_INSTANCE_NAME"):
            self.env.pop(name, None)
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_for("the accessibility bus", lambda: self.gdbus_ok(
            ["call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
             "--method", "org.a11y.Bus.GetAddress"]))

    def start_weston(self):
        ini = os.path.join(self.tmp, "weston.ini")
        with open(ini, "w") as f:
            # A plain background, so the bubble's pixels stand out; the panel stays, as on a desktop.
            f.write("[shell]\nbackground-image=\nbackground-color=0xff%02x%02x%02x\n" % BACKGROUND)
        self.weston_log = os.path.join(self.tmp, "weston.log")
        socket = "quorvel-wl-%d" % os.getpid()
        self.spawn(["weston", "--backend=headless-backend.so", "--use-pixman", "--debug", "--socket=" + socket,
                    "--width=%d" % SCREEN[0], "--height=%d" % SCREEN[1], "--config=" + ini],
                   stdout=open(self.weston_log, "w"), stderr=subprocess.STDOUT)
        wait_for("weston's socket", lambda: os.path.exists(os.path.join(self.runtime, socket)))
        self.env["WAYLAND_DISPLAY"] = socket

    def screenshot_png(self):
        """A PNG of weston's output (weston-screenshooter writes it into its working folder)."""
        shots = os.path.join(self.tmp, "shots")
        os.makedirs(shots, exist_ok=True)
        before = set(glob.glob(os.path.join(shots, "*.png")))
        subprocess.run(["weston-screenshooter"], env=self.env, cwd=shots, timeout=WAIT, check=True)
        new = wait_for("the screenshot", lambda: sorted(set(glob.glob(os.path.join(shots, "*.png"))) - before))
        return new[-1]

    def app(self, name, extra_env=None, drop=()):
        env = dict(self.env, **(extra_env or {}))
        for k in drop:
            env.pop(k, None)
        out = open(os.path.join(self.tmp, name + ".log"), "w")
        p = subprocess.Popen([self.binary], env=env, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p

    def quit_app(self, proc):
        subprocess.run([self.binary, "quit"], env=self.env, capture_output=True, timeout=WAIT)
        try:
            proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def wait_previewer(self, app):
        wait_for("the previewer", lambda: self.gdbus_ok(["call", "--session", *PREVIEWER, "--method",
                                                         "org.freedesktop.DBus.Peer.Ping"]) or app.poll() is not None)
        if app.poll() is not None:
            raise AssertionError("quorvel ended with status %s" % app.returncode)

    def previewer_visible(self):
        r = self.gdbus(["call", "--session", *PREVIEWER, "--method", "org.freedesktop.DBus.Properties.Get",
                        "org.gnome.NautilusPreviewer2", "Visible"])
        return r.returncode == 0 and "true" in r.stdout

    def show_file(self, path, handle):
        r = self.gdbus(["call", "--session", *PREVIEWER, "--method", "org.gnome.NautilusPreviewer2.ShowFile",
                        uri(path), handle, "false"])
        if r.returncode != 0:
            raise AssertionError("ShowFile failed: " + r.stderr.strip())


# -- reading the screenshot ------------------------------------------------------------------------

def pixels(png):
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, timeout=WAIT, check=True).stdout
    w, h = SCREEN
    if len(raw) != w * h * 3:
        raise AssertionError("screenshot is not %dx%d" % SCREEN)
    return lambda x, y: raw[(y * w + x) * 3:(y * w + x) * 3 + 3]


def dark(p):
    return max(p) < 70


def find_bubble(px):
    """The bubble's box (left, top, right, bottom, inclusive) from its dark body below weston's panel, and
    the panel's height (the top rows dark across the whole width)."""
    w, h = SCREEN
    panel = 0
    while panel < h and sum(dark(px(x, panel)) for x in range(0, w, 4)) > 0.9 * (w // 4):
        panel += 1
    rows = [y for y in range(panel, h) if sum(dark(px(x, y)) for x in range(0, w, 2)) > 40]
    if not rows:
        return None, panel
    top, bottom = rows[0], rows[-1]
    mid = (top + bottom) // 2
    cols = [x for x in range(w) if dark(px(x, mid))]
    return (cols[0], top, cols[-1], bottom), panel


def dark_run(px, y, left, right):
    xs = [x for x in range(left, right + 1) if dark(px(x, y))]
    return (xs[-1] - xs[0] + 1) if xs else 0


def check_bubble(png):
    px = pixels(png)
    box, panel = find_bubble(px)
    if box is None:
        raise AssertionError("no bubble in the screenshot")
    left, top, right, bottom = box
    log("  bubble at x %d..%d, y %d..%d (panel %d px)" % (left, right, top, bottom, panel))
    width = right - left + 1
    if not 290 <= width <= 310:
        raise AssertionError("the bubble is %d px wide, not 300" % width)
    if left < 0 or right >= SCREEN[0] or top < panel:
        raise AssertionError("the bubble is off screen at the side or under the panel")
    # Filled, not an empty box: the waveform (cyan, drawn translucent over the dark body) and the texts.
    cyan = light = 0
    for y in range(top, bottom + 1, 2):
        for x in range(left, right + 1, 2):
            r, g, b = px(x, y)
            cyan += r < 40 and g > 50 and b > 90
            light += min(r, g, b) > 200
    log("  cyan %d, light %d (every other pixel)" % (cyan, light))
    if cyan < 300 or light < 100:
        raise AssertionError("the bubble is not filled: %d cyan and %d light pixels" % (cyan, light))
    # The whole bubble is on screen when its own rounded bottom edge is: the last dark row is narrower
    # than the body. A bubble cut by the screen's edge ends in a full-width row on the last line.
    # NOTE for merging: this is the height rule of the "always on screen" work (the bubble no taller
    # than the screen's available geometry); it fails on a branch without it.
    # It is reported after the other checks have run, so that they are seen whatever it says.
    bottom_run = dark_run(px, bottom, left, right)
    if bottom >= SCREEN[1] - 1 or bottom_run > width - 8:
        return "HEIGHT: the bubble's bottom edge is not on screen (last row y=%d, %d px wide)" % (bottom, bottom_run)
    return None


# -- scenarios ------------------------------------------------------------------------------------

def weston_scenario(s, sounds):
    s.start_weston()
    # An X server standing in for the session's XWayland (headless weston's own XWayland ends the
    # compositor on the first X11 copy: it has no seat to hand the selection to).
    x_display = s.start_x_server("640x480") if shutil.which("Xvfb") else None
    notices = Fake(s, "notifications")
    six = os.path.join(sounds, "Ambience 5.1 01.wav")
    door = os.path.join(sounds, "Door Slam 02.wav")

    log("weston: no tray host, so one notification says how to reach the settings")
    # An X display beside the compositor, as a desktop session with XWayland sets it.
    app = s.app("weston-app", extra_env={"DISPLAY": x_display} if x_display else None)
    wait_for("the no-tray notification", lambda: notices.of("notify") or app.poll() is not None)
    if app.poll() is not None:
        raise AssertionError("quorvel ended with status %s" % app.returncode)
    notice = notices.of("notify")[0]
    if "without a tray icon" not in notice["summary"] or "quorvel settings set" not in notice["body"]:
        raise AssertionError("unexpected notification: %r" % notice)

    log("Space in Files on a 6-channel file, with a window handle weston cannot import")
    s.wait_previewer(app)
    s.show_file(six, "wayland:no-such-export")
    wait_for("the 6-channel bubble", lambda: bubble_shows("Ambience 5.1 01.wav", "48kHz · 24-bit · 6ch · 0:02.000"))
    # The loudness is the last row to arrive; the bubble has its final height then.
    wait_for("the loudness", lambda: any(c.isdigit() for c in (integrated_tile() or "")))
    shot = s.screenshot_png()
    if s.screenshot:
        shutil.copy(shot, s.screenshot)
        log("screenshot", s.screenshot)
    s.height_failure = check_bubble(shot)
    if s.height_failure:
        log("  " + s.height_failure + " (reported at the end)")

    if x_display and shutil.which("xclip"):
        log("a copy in an X11 program reaches the bubble through the X11 clipboard")
        listing = os.path.join(s.tmp, "copied.uri")
        with open(listing, "w") as f:
            f.write(uri(door) + "\r\n")
        # xclip stays to hand the list over until another program copies.
        s.procs.append(subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "text/uri-list", "-i", listing],
                                        env=dict(s.env, DISPLAY=x_display), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for("the copied file's bubble", lambda: bubble_shows("Door Slam 02.wav"))
    else:
        log("  (no Xvfb or xclip: the X11 clipboard is not tried)")

    if len(notices.of("notify")) != 1:
        raise AssertionError("expected one notification, got %d" % len(notices.of("notify")))
    s.quit_app(app)

    log("weston with a tray host: the item registers with its icon and menu")
    watcher = Fake(s, "watcher")
    app = s.app("weston-tray-app", drop=("DISPLAY",))
    item = wait_for("the tray item", lambda: watcher.of("item") or app.poll() is not None)
    if app.poll() is not None:
        raise AssertionError("quorvel ended with status %s" % app.returncode)
    service = item[0]
    props = s.gdbus(["call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem", "--method",
                     "org.freedesktop.DBus.Properties.GetAll", "org.kde.StatusNotifierItem"])
    if props.returncode != 0:
        raise AssertionError("the item's properties: " + props.stderr.strip())
    out = props.stdout
    if "'IconPixmap': <[(" not in out or "'Menu': <objectpath '" not in out:
        raise AssertionError("the item has no icon or no menu: " + out[:400])
    menu_path = out.split("'Menu': <objectpath '", 1)[1].split("'", 1)[0]
    layout = s.gdbus(["call", "--session", "--dest", service, "--object-path", menu_path, "--method",
                      "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"])
    if layout.returncode != 0:
        raise AssertionError("the item's menu: " + layout.stderr.strip())
    for label in ("Choose library folder", "Reset bubble position", "Quit",
                  "Copy-to-preview is unavailable in this session"):
        if label not in layout.stdout:
            raise AssertionError("menu item %r missing from %s" % (label, layout.stdout[:600]))
    if len(notices.of("notify")) != 1:
        raise AssertionError("a notification although the tray is there")
    s.quit_app(app)


def floating_pids(sway_env):
    """The processes whose windows sway shows floating (a window with a parent floats; others tile)."""
    tree = json.loads(subprocess.run(["swaymsg", "-t", "get_tree"], env=sway_env, capture_output=True, text=True,
                                     timeout=WAIT).stdout)
    pids = set()

    def walk(node, floating):
        if node.get("pid") and floating:
            pids.add(node["pid"])
        for child in node.get("nodes", []):
            walk(child, floating)
        for child in node.get("floating_nodes", []):
            walk(child, True)

    walk(tree, False)
    return pids


def sway_scenario(s, sounds):
    """sway as an unprivileged user when run as root (it refuses root), in a runtime folder of its own."""
    runtime = tempfile.mkdtemp(prefix="quorvel-sway-")
    s.sway_dir = runtime
    config = os.path.join(runtime, "config")
    with open(config, "w") as f:
        f.write("output HEADLESS-1 resolution %dx%d\nxwayland disable\n" % SCREEN)
    run = os.path.join(runtime, "run")
    os.makedirs(run, mode=0o700)
    prefix = []
    if os.getuid() == 0:
        os.chmod(runtime, 0o755)
        os.chown(run, 65534, 65534)
        prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    env = dict(s.env, XDG_RUNTIME_DIR=run, HOME=runtime, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
               WLR_LIBINPUT_NO_DEVICES="1")
    env.pop("WAYLAND_DISPLAY", None)
    sway_log = open(os.path.join(s.tmp, "sway.log"), "w")
    p = subprocess.Popen(prefix + ["sway", "-c", config], env=env, stdout=sway_log, stderr=subprocess.STDOUT)
    s.procs.append(p)
    socket = wait_for("sway's socket", lambda: ([f for f in glob.glob(os.path.join(run, "wayland-*"))
                                                 if not f.endswith(".lock")] or [None])[0]
                      if p.poll() is None else "gone")
    if socket == "gone":
        raise AssertionError("sway ended at start (see sway.log)")
    # An absolute socket path: the app keeps its own runtime folder.
    s.env["WAYLAND_DISPLAY"] = socket
    rain = os.path.join(sounds, "Rain on Tin 01.wav")
    door = os.path.join(sounds, "Door Slam 02.wav")

    sway_env = dict(s.env, SWAYSOCK=glob.glob(os.path.join(run, "sway-ipc.*.sock"))[0])

    def focus(pid):
        # The window may not be mapped yet.
        wait_for("sway to focus the window of %d" % pid, lambda: subprocess.run(
            ["swaymsg", "[pid=%d]" % pid, "focus"], env=sway_env, capture_output=True, timeout=WAIT).returncode == 0)

    # Another program's window, where the user copies (it has the keyboard then, as sway gives new
    # windows, the bubble among them, the keyboard).
    other = subprocess.Popen(["weston-flower"], env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s.procs.append(other)

    def copy(data, mime, in_other=True):
        if in_other:
            focus(other.pid)
        c = subprocess.Popen(["wl-copy", "--foreground", "-t", mime], env=s.env, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        s.procs.append(c)
        c.stdin.write(data.encode())
        c.stdin.close()
        # The next copy must come after this one: wait until the clipboard offers what was copied.
        wait_for("the copy of " + mime, lambda: subprocess.run(
            ["wl-paste", "--no-newline"] + (["--type", mime] if mime != "text/plain" else []), env=s.env,
            capture_output=True, text=True, timeout=WAIT).stdout.split() == data.split())

    log("sway: a file copied in any program shows through data-control")
    app = s.app("sway-app")
    s.wait_previewer(app)
    copy(uri(rain) + "\r\n", "text/uri-list")
    wait_for("the copied file's bubble", lambda: bubble_shows("Rain on Tin 01.wav"))
    log("  a copied text says nothing about the selection")
    copy("just a note", "text/plain")
    copy(uri(door) + "\r\n", "text/uri-list")
    wait_for("the next copied file", lambda: bubble_shows("Door Slam 02.wav"))
    log("  two copied files are no single selection: the bubble hides")
    copy(uri(rain) + "\r\n" + uri(door) + "\r\n", "text/uri-list")
    wait_for("the bubble to hide", lambda: not s.previewer_visible())
    log("  Space in Files with a handle sway cannot find still shows the file")
    s.show_file(rain, "wayland:no-such-export")
    wait_for("the previewed file", lambda: bubble_shows("Rain on Tin 01.wav") and s.previewer_visible())

    log("  while the bubble has the keyboard nothing changes; once it has lost it, the copy shows")
    focus(app.pid)
    wait_for("the bubble to have the keyboard", bubble_active)
    copy(uri(door) + "\r\n", "text/uri-list", in_other=False)
    # Nothing may happen here; several watcher ticks pass (a loaded machine only makes it easier).
    time.sleep(3)
    if not bubble_shows("Rain on Tin 01.wav") or bubble_shows("Door Slam 02.wav"):
        raise AssertionError("the bubble changed while it had the keyboard")
    focus(other.pid)
    wait_for("the copy after the bubble lost the keyboard", lambda: bubble_shows("Door Slam 02.wav"))

    helper = os.path.join(os.path.dirname(s.binary), "tests", "wayland_export_window")
    if os.access(helper, os.X_OK):
        log("  Space in Files with Files' exported window: the bubble opens as its child (sway floats it)")
        if app.pid in floating_pids(sway_env):
            raise AssertionError("the bubble floats without a parent")
        files = subprocess.Popen([helper], env=s.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        s.procs.append(files)
        lines = []
        threading.Thread(target=lambda: lines.extend(files.stdout), daemon=True).start()
        handle = wait_for("the exported handle", lambda: lines[0].strip() if lines else None)
        if handle == "none":
            raise AssertionError("sway offers no xdg-foreign exporter")
        r = s.gdbus(["call", "--session", *PREVIEWER, "--method", "org.gnome.NautilusPreviewer2.Close"])
        if r.returncode != 0:
            raise AssertionError("Close failed: " + r.stderr.strip())
        wait_for("the bubble to hide", lambda: not s.previewer_visible())
        s.show_file(rain, "wayland:" + handle)
        wait_for("the bubble over Files", lambda: bubble_shows("Rain on Tin 01.wav") and app.pid in floating_pids(sway_env))
    else:
        log("  (no wayland_export_window beside the binary: the parent is not tried)")
    if app.poll() is not None:
        raise AssertionError("quorvel ended with status %s" % app.returncode)
    s.quit_app(app)


def run(binary, screenshot):
    s = WaylandSession(binary, screenshot)
    s.sway_dir = None
    s.height_failure = None
    try:
        s.start_bus_side()
        sounds = os.path.join(s.tmp, "Sounds")
        os.makedirs(sounds)
        write_wav(os.path.join(sounds, "Ambience 5.1 01.wav"), channels=6, seconds=2.0, tone=True)
        write_wav(os.path.join(sounds, "Door Slam 02.wav"), rate=44100, channels=1, seconds=0.5)
        write_wav(os.path.join(sounds, "Rain on Tin 01.wav"))
        weston_scenario(s, sounds)
        if shutil.which("sway") and shutil.which("wl-copy"):
            sway_scenario(s, sounds)
        else:
            log("(sway or wl-copy not installed: data-control is not tried)")
        if s.height_failure:
            raise AssertionError(s.height_failure)
        log("passed")
        return 0
    except AssertionError as e:
        log("FAILED:", e)
        for name in sorted(glob.glob(os.path.join(s.tmp, "*.log"))):
            with open(name, errors="replace") as f:
                log("--- " + os.path.basename(name) + "\n" + f.read()[-3000:])
        return 1
    finally:
        s.close()
        if s.sway_dir:
            shutil.rmtree(s.sway_dir, ignore_errors=True)


def missing():
    need = [t for t in ("weston", "weston-screenshooter", "ffmpeg") if shutil.which(t) is None]
    if not glob.glob("/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so"):
        need.append("Qt's Wayland plugin (qt6-wayland)")
    return need


if __name__ == "__main__":
    if os.environ.get("QUORVEL_IN_SESSION") != "1" and missing():
        print("skipped: not installed: " + ", ".join(missing()))
        sys.exit(SKIP)
    sys.exit(main(run, __doc__))

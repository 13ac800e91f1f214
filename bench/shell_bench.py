#!/usr/bin/env python3
"""The tray app's own costs, on a desktop of its own (Xvfb and a private session bus):

1. idle: CPU of the running app over 60 s (percent of one core) and its resident memory, with every
   selection channel on (previewer, clipboard, the watcher's 0.6 s tick), once without and once with a
   selection command (/bin/true, run on every tick);
2. hand-over: `quorvel FILE` started while the app runs -> the bubble shown (the previewer's Visible
   property turning true, as the file manager sees it), and how long the second process itself runs;
3. idle with a file shown and stopped: CPU over the same time with the bubble up.

The sound output is a private PulseAudio server with a null sink when `pulseaudio` is installed (a
stream the app held open would cost CPU there as on a desktop), else SDL's dummy driver.

Usage: bench/shell_bench.py BUILD_DIR [IDLE_SECONDS]
Not a pass/fail test; prints figures.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave


def write_wav(path):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(3)
        w.setframerate(48000)
        w.writeframes(b"\0" * 6 * 48000)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / tick  # utime + stime


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def in_session(build, idle_seconds):
    binary = os.path.join(build, "quorvel")
    tmp = tempfile.mkdtemp(prefix="quorvel-bench-")
    env = dict(os.environ)
    home = os.path.join(tmp, "home")
    os.makedirs(os.path.join(home, ".config", "Quorvel"))
    os.makedirs(os.path.join(tmp, "run"), mode=0o700)
    with open(os.path.join(home, ".config", "Quorvel", "Quorvel.conf"), "w") as f:
        f.write("[General]\npreviewInFiles=true\nshowCopiedAudio=true\n")
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_RUNTIME_DIR": os.path.join(tmp, "run"),
                "QT_QPA_PLATFORM": "xcb", "SDL_AUDIODRIVER": "dummy"})
    env.pop("QUORVEL_INSTANCE_NAME", None)
    env.pop("WAYLAND_DISPLAY", None)
    procs = []
    if shutil.which("pulseaudio"):
        socket = os.path.join(tmp, "run", "pulse-native")
        procs.append(subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                       "-L", "module-null-sink",
                                       "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket],
                                      env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 20
        while not os.path.exists(socket) and time.monotonic() < deadline:
            time.sleep(0.1)
        if os.path.exists(socket):
            env.update({"SDL_AUDIODRIVER": "pulseaudio", "PULSE_SERVER": "unix:" + socket})
    print("sound output: " + env["SDL_AUDIODRIVER"], flush=True)
    r, w = os.pipe()
    procs.append(subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                  pass_fds=(w,), stderr=subprocess.DEVNULL))
    os.close(w)
    with os.fdopen(r) as rf:
        env["DISPLAY"] = ":" + rf.readline().strip()
    sounds = [os.path.join(tmp, "s%d.wav" % i) for i in range(2)]
    for s in sounds:
        write_wav(s)

    def start_app():
        p = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(p)
        deadline = time.monotonic() + 60
        while subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.NautilusPreviewer", "--object-path",
                              "/org/gnome/NautilusPreviewer", "--method", "org.freedesktop.DBus.Peer.Ping"],
                             env=env, capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                raise SystemExit("the app did not come up")
            time.sleep(0.1)
        return p

    def settle_and_measure(p, label):
        time.sleep(5)
        c0, t0 = cpu_seconds(p.pid), time.monotonic()
        time.sleep(idle_seconds)
        c1, t1 = cpu_seconds(p.pid), time.monotonic()
        print("idle %-28s CPU %.3f %% of one core over %.0f s, RSS %.1f MiB"
              % (label, 100 * (c1 - c0) / (t1 - t0), t1 - t0, rss_mib(p.pid)), flush=True)

    try:
        app = start_app()
        settle_and_measure(app, "(previewer, clipboard, tick)")

        # Hand-over latency: watch the Visible property change as the file manager would.
        monitor = subprocess.Popen(["gdbus", "monitor", "--session", "--dest", "org.gnome.NautilusPreviewer"],
                                   env=env, stdout=subprocess.PIPE, text=True)
        procs.append(monitor)
        shown = threading.Event()
        hidden = threading.Event()

        def read():
            for line in monitor.stdout:
                if "'Visible': <true>" in line:
                    shown.set()
                elif "'Visible': <false>" in line:
                    hidden.set()
        threading.Thread(target=read, daemon=True).start()
        time.sleep(1)
        latencies, second_runs = [], []
        for i in range(10):
            shown.clear()
            t = time.monotonic()
            second = subprocess.run([binary, sounds[i % 2]], env=env, capture_output=True)
            second_runs.append(time.monotonic() - t)
            if second.returncode != 0 or not shown.wait(30):
                print("hand-over %d failed" % i)
                continue
            latencies.append(time.monotonic() - t)
            hidden.clear()
            subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.NautilusPreviewer", "--object-path",
                            "/org/gnome/NautilusPreviewer", "--method", "org.gnome.NautilusPreviewer2.Close"],
                           env=env, capture_output=True)
            hidden.wait(10)
            time.sleep(0.3)
        if latencies:
            print("quorvel FILE -> bubble shown: median %.0f ms, max %.0f ms over %d runs (signal seen via gdbus monitor)"
                  % (1000 * statistics.median(latencies), 1000 * max(latencies), len(latencies)))
            print("second process start to exit: median %.0f ms" % (1000 * statistics.median(second_runs)))
        v = subprocess.run([binary, "--version"], env=env, capture_output=True)
        t = time.monotonic()
        for _ in range(10):
            subprocess.run([binary, "--version"], env=env, capture_output=True)
        print("binary start to exit without the app (--version): %.0f ms" % (100 * (time.monotonic() - t)))

        subprocess.run([binary, "settings", "set", "selection_command", "/bin/true"], env=env, capture_output=True)
        settle_and_measure(app, "(plus selection command)")
        subprocess.run([binary, "settings", "set", "selection_command", ""], env=env, capture_output=True)

        # A file on show that nobody plays: the bubble's own costs, the player's included.
        shown.clear()
        subprocess.run([binary, sounds[0]], env=env, capture_output=True)
        if shown.wait(30):
            settle_and_measure(app, "(a file shown, stopped)")
        else:
            print("the file was not shown")
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    idle = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    if os.environ.get("QUORVEL_BENCH_SESSION") != "1":
        for tool in ("Xvfb", "dbus-run-session", "gdbus"):
            if shutil.which(tool) is None:
                print("needs " + tool)
                return 1
        return subprocess.call(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), build, str(idle)],
                               env=dict(os.environ, QUORVEL_BENCH_SESSION="1"), stderr=subprocess.DEVNULL)
    in_session(build, idle)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""`quorvel FILE` handed to the running app -> the loudness on screen, through the real binary on a
desktop of its own (Xvfb, a private session bus, the accessibility bus; SDL's dummy driver).

Each run closes the bubble, then starts `quorvel FILE` on one of two 10-minute 48 kHz 24-bit stereo
WAVs (taking turns, so every run is a new file) and stamps, from the moment the second process starts:
  client   the second process has handed the file over and exited
  shown    the previewer's Visible property turns true (the bubble is on screen, as Files sees it)
  loudness the Integrated tile carries a LUFS figure (read through AT-SPI every 20 ms)
and the CPU time the second process and the app spent meanwhile (on a loaded machine the CPU times
tell more than the wall times; the app's includes answering the accessibility reads). Prints each
run and the medians, with the load average before and after the runs.

Usage: bench/handover_loudness.py BUILD_DIR [RUNS]   (Debian's python3, which sees pyatspi)
Not a pass/fail test; prints figures.
"""

import os
import resource
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import desktop_harness as h  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run(build, runs):
    binary = os.path.join(build, "quorvel")
    s = h.Session(binary, None)
    try:
        s.start_desktop()
        files = [os.path.join(s.tmp, "ten-%d.wav" % i) for i in range(2)]
        for i, f in enumerate(files):
            subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "24", f, "synth", "600", "pinknoise",
                            "vol", str(0.2 + 0.1 * i)], check=True)
        app = s.spawn([binary])
        h.wait_for("the app", lambda: s.gdbus_ok(["call", "--session", "--dest", "org.gnome.NautilusPreviewer",
                                                  "--object-path", "/org/gnome/NautilusPreviewer", "--method",
                                                  "org.freedesktop.DBus.Peer.Ping"]))
        h.wait_for("the app on the accessibility bus", h.quorvel_app)
        monitor = s.spawn(["gdbus", "monitor", "--session", "--dest", "org.gnome.NautilusPreviewer"],
                          stdout=subprocess.PIPE, text=True)
        shown_at = [None]
        hidden = threading.Event()

        def read():
            for line in monitor.stdout:
                if "'Visible': <true>" in line:
                    shown_at[0] = time.monotonic()
                elif "'Visible': <false>" in line:
                    hidden.set()
        threading.Thread(target=read, daemon=True).start()
        time.sleep(2)
        print("load average before the runs: %s" % open("/proc/loadavg").read().split()[0], flush=True)
        rows = []
        for i in range(runs + 1):  # the first run warms the caches and is not counted
            hidden.clear()
            s.previewer("org.gnome.NautilusPreviewer2.Close")
            h.wait_for("the bubble to close", lambda: h.integrated_tile() is None, interval=0.05)
            time.sleep(1.0)
            shown_at[0] = None
            c0, a0 = children_cpu(), cpu_seconds(app.pid)
            t0 = time.monotonic()
            second = subprocess.run([binary, files[i % 2]], env=s.env, capture_output=True)
            client = time.monotonic() - t0
            client_cpu = children_cpu() - c0
            if second.returncode != 0:
                print("hand-over %d failed: %s" % (i, second.stderr.decode().strip()), flush=True)
                continue
            h.wait_for("the loudness", h.integrated_tile, interval=0.02)
            loud = time.monotonic() - t0
            app_cpu = cpu_seconds(app.pid) - a0
            shown = (shown_at[0] - t0) if shown_at[0] else float("nan")
            print("run %d: client %.0f ms (CPU %.0f ms), shown %.0f ms, loudness %.0f ms (app CPU %.0f ms)%s"
                  % (i, 1000 * client, 1000 * client_cpu, 1000 * shown, 1000 * loud, 1000 * app_cpu,
                     " (warm-up)" if i == 0 else ""), flush=True)
            if i:
                rows.append((client, client_cpu, shown, loud, app_cpu))
        if rows:
            med = [1000 * statistics.median(r[k] for r in rows) for k in range(5)]
            print("median of %d: client %.0f ms (CPU %.0f ms), shown %.0f ms, loudness %.0f ms (app CPU %.0f ms); "
                  "load average after %s" % (len(rows), *med, open("/proc/loadavg").read().split()[0]))
    finally:
        s.close()
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    if os.environ.get("QUORVEL_IN_SESSION") != "1":
        missing = h.missing_tools()
        if missing:
            print("skipped: not installed: " + ", ".join(missing))
            return h.SKIP
        env = dict(os.environ, QUORVEL_IN_SESSION="1")
        return subprocess.call(["dbus-run-session", "--", "/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:],
                               env=env)
    return run(build, runs)


if __name__ == "__main__":
    sys.exit(main())

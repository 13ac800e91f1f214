#!/usr/bin/env bash
# What a run costs before and besides its real work, in one run of this script:
#   1. start-up CPU (user + system) of `quorvel --version` against `mediainfo --Version`, best of 20;
#   2. `quorvel analyze --json` of a 10-minute stereo 24-bit WAV against the decode-only reader
#      (bench/tools/decode_only: libsndfile to float and nothing else), CPU, best of 3;
#   3. that `valgrind --tool=callgrind quorvel analyze --json` runs to the end (a library initialiser
#      that reads the time-stamp counter used to make it abort), with its instruction count.
# FFmpeg and libcurl are opened only when a file or a request needs them, and quorvel links no Qt (the
# desktop program lib/quorvel/quorvel-app does), so none of this loads them (see the LD_DEBUG line).
#
#   bench/startup_cost.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
bin="$build/quorvel"
[[ -x "$bin" && -x "$build/bench/decode_only" && -x "$build/bench/make_big_wav" ]] ||
  { echo "build quorvel, decode_only and make_big_wav first" >&2; exit 2; }
command -v mediainfo >/dev/null || { echo "mediainfo is needed" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-startup-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$build/bench/make_big_wav" "$tmp/ten.wav" $((600 * 48000 * 6)) >/dev/null
"$build/bench/make_big_wav" "$tmp/short.wav" $((5 * 48000 * 6)) >/dev/null

# Best CPU seconds (children's user + system) of $1 runs of the command that follows; with WALL=1 the
# best wall seconds as well ("cpu wall").
cpu() {
  python3 - "$@" <<'PY'
import os, resource, subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
best = wall = float("inf")
for _ in range(runs):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = min(wall, time.perf_counter() - t0)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    best = min(best, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
print(f"{best:.4f} {wall:.4f}" if os.environ.get("WALL") else f"{best:.4f}")
PY
}

read -r ours ours_wall <<<"$(WALL=1 cpu 20 "$bin" --version)"
read -r theirs theirs_wall <<<"$(WALL=1 cpu 20 mediainfo --Version)"
libs=$(LD_DEBUG=libs "$bin" --version 2>&1 | grep -c 'calling init:' || true)
ffmpeg_or_curl=$(LD_DEBUG=libs "$bin" --version 2>&1 | grep -c 'calling init:.*\(libav\|libcurl\|libsw\)' || true)
qt=$(LD_DEBUG=libs "$bin" --version 2>&1 | grep -c 'calling init:.*libQt' || true)
analyze=$(cpu 3 "$bin" analyze --json "$tmp/ten.wav")
decode=$(cpu 3 "$build/bench/decode_only" "$tmp/ten.wav")
python3 -c "print(f'start-up CPU: quorvel --version {1000*$ours:.1f} ms, mediainfo --Version {1000*$theirs:.1f} ms, quorvel/mediainfo = {$ours/$theirs:.2f}x')"
python3 -c "print(f'start-up wall: quorvel --version {1000*$ours_wall:.1f} ms, mediainfo --Version {1000*$theirs_wall:.1f} ms, quorvel/mediainfo = {$ours_wall/$theirs_wall:.2f}x')"
echo "libraries initialised by quorvel --version: $libs (FFmpeg or libcurl among them: $ffmpeg_or_curl, Qt: $qt)"
python3 -c "print(f'10-minute WAV: analyze --json {$analyze:.3f} s CPU, decode only {$decode:.3f} s CPU, analyze/decode = {$analyze/$decode:.2f}x (goal <= 1.6x)')"

if command -v valgrind >/dev/null; then
  if valgrind --tool=callgrind --callgrind-out-file="$tmp/callgrind.out" "$bin" analyze --json "$tmp/short.wav" >/dev/null 2>"$tmp/valgrind.log"; then
    echo "callgrind: analyze --json of a 5 s WAV ran, $(grep -o 'refs: *[0-9,]*' "$tmp/valgrind.log" | tr -s ' ') instructions"
  else
    echo "callgrind: analyze --json did NOT run under valgrind:"; tail -5 "$tmp/valgrind.log"
  fi
else
  echo "callgrind: valgrind not installed"
fi

#!/usr/bin/env bash
# Batch reports, whole processes, both sides measured in this one run of the script (one warm-up run
# of each command first, untimed, so that neither side pays for a cold cache; then one timed run each):
#   1. `quorvel analyze --only metadata --json` over 200 small Broadcast Wave files against
#      `mediainfo --Output=JSON` over the same files (goal: at least 5x faster), and the same over
#      200 tiny plain WAVs (when sox is there to make them), where quorvel's start-up weighs most;
#   2. `quorvel analyze -r --json` over a tree of 2,000 small files, --jobs 2 against --jobs 1.
# Wall seconds and CPU seconds (user + system of the process) of each, and their ratios. On a machine
# that other work keeps busy the wall figures carry that load; the CPU figures do not.
#
#   bench/batch_reports.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
bin="$build/quorvel"
make_bwf="$build/bench/make_bwf"
[[ -x "$bin" && -x "$make_bwf" ]] || { echo "build quorvel and make_bwf first" >&2; exit 2; }
command -v mediainfo >/dev/null || { echo "mediainfo is needed (apt-get install mediainfo)" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-batch-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/200"
for i in $(seq -w 1 200); do "$make_bwf" "$tmp/200/take$i.wav" 300000 >/dev/null; done
for d in $(seq -w 1 20); do
  mkdir -p "$tmp/tree/reel$d"
  for i in $(seq -w 1 100); do "$make_bwf" "$tmp/tree/reel$d/take$i.wav" 100000 >/dev/null; done
done

# "wall cpu" seconds of one run of the command, its output thrown away.
run() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
before = resource.getrusage(resource.RUSAGE_CHILDREN)
t0 = time.perf_counter()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.perf_counter() - t0
after = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
print(f"{wall:.3f} {cpu:.3f}")
PY
}
ratio() { python3 -c "print(f'{$1 / $2:.1f}')"; }

# One warm-up run of each side, then one timed run each; prints both and their ratio.
versus_mediainfo() {
  local title=$1 goal=$2; shift 2
  run "$bin" analyze --only metadata --json "$@" >/dev/null
  run mediainfo --Output=JSON "$@" >/dev/null
  read -r ow oc <<<"$(run "$bin" analyze --only metadata --json "$@")"
  read -r mw mc <<<"$(run mediainfo --Output=JSON "$@")"
  echo "$title, one run each:"
  printf "  quorvel analyze --only metadata --json   wall %6.3f s   cpu %6.3f s\n" "$ow" "$oc"
  printf "  mediainfo --Output=JSON                  wall %6.3f s   cpu %6.3f s\n" "$mw" "$mc"
  echo "  mediainfo / quorvel: wall $(ratio "$mw" "$ow")x, cpu $(ratio "$mc" "$oc")x$goal"
}

files=("$tmp"/200/*.wav)
versus_mediainfo "200 small WAVs (300 kB each)" " (goal: 5x)" "${files[@]}"
read -r sw sc <<<"$(run "$bin" --version)"
echo "  (of which quorvel's start-up alone, --version: wall $sw s, cpu $sc s)"

# The same with tiny plain WAVs (no bext or iXML), where start-up is most of the run.
if command -v sox >/dev/null; then
  mkdir -p "$tmp/tiny"
  sox -n -r 8000 -c 1 -b 16 "$tmp/tiny.wav" synth 1 sine 440 vol 0.5
  for i in $(seq -w 1 200); do cp "$tmp/tiny.wav" "$tmp/tiny/t$i.wav"; done
  tiny=("$tmp"/tiny/*.wav)
  versus_mediainfo "200 tiny plain WAVs (16 kB each)" "" "${tiny[@]}"
fi

run "$bin" analyze -r --json --jobs 1 "$tmp/tree" >/dev/null
read -r w1 c1 <<<"$(run "$bin" analyze -r --json --jobs 1 "$tmp/tree")"
read -r w2 c2 <<<"$(run "$bin" analyze -r --json --jobs 2 "$tmp/tree")"
echo "analyze -r --json over 2,000 small WAVs (100 kB each) in 20 folders, one run each:"
printf "  --jobs 1   wall %7.3f s   cpu %7.3f s\n" "$w1" "$c1"
printf "  --jobs 2   wall %7.3f s   cpu %7.3f s\n" "$w2" "$c2"
echo "  speed-up of --jobs 2 over --jobs 1 (wall): $(ratio "$w1" "$w2")x on $(nproc) cores"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

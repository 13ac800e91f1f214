#!/usr/bin/env bash
# `quorvel analyze --json` over 100 files with --jobs 2 against --jobs 1: on a 2-core machine the
# parallel run should take close to half the time.
#
#   bench/analyze_jobs.sh [path/to/quorvel] [repeats] [seconds per file]
# Each run is repeated (default 5); the minimum wall time is kept, and the spread (max / min) is shown
# so that load from other processes is visible.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/quorvel}
repeats=${2:-5}
seconds=${3:-20}
[[ -x "$bin" ]] || { echo "no quorvel binary at $bin (build it first)" >&2; exit 2; }
command -v sox >/dev/null || { echo "sox is needed" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-jobs-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

echo "generating 100 stereo 48 kHz files of ${seconds} s in $tmp …" >&2
sox -n -r 48000 -c 2 -b 24 "$tmp/base.wav" synth "$seconds" pinknoise synth "$seconds" sine mix 60/6000 vol 0.4 2>/dev/null
for i in $(seq -w 1 100); do
  # Different gains so every file gets its own figures; the decoding work is the same.
  sox "$tmp/base.wav" "$tmp/f$i.wav" vol "0.$((10#$i % 9 + 1))" 2>/dev/null
done
files=("$tmp"/f*.wav)

# Wall seconds of one run with --jobs $1.
run_once() {
  { TIMEFORMAT='%R'; time "$bin" analyze --json --jobs "$1" "${files[@]}" >"$tmp/out.jsonl"; } 2>"$tmp/time"
  [[ $(wc -l <"$tmp/out.jsonl") -eq 100 ]] || { echo "expected 100 lines of output" >&2; exit 1; }
  cat "$tmp/time"
}

# The two settings alternate, so that changing load from other processes hits both alike.
t1=() t2=()
for ((r = 0; r < repeats; r++)); do
  t1+=("$(run_once 1)")
  t2+=("$(run_once 2)")
done
minmax() { printf "%s\n" "$@" | sort -g | sed -n '1p;$p' | paste -sd' '; }
read -r b1 w1 <<<"$(minmax "${t1[@]}")"
read -r b2 w2 <<<"$(minmax "${t2[@]}")"
printf "%-6s %8s %8s %7s   (100 files x %s s, %d runs each)\n" jobs "min s" "max s" spread "$seconds" "$repeats"
printf "%-6s %8.3f %8.3f %7.2f   runs: %s\n" 1 "$b1" "$w1" "$(echo "$w1 / $b1" | bc -l)" "${t1[*]}"
printf "%-6s %8.3f %8.3f %7.2f   runs: %s\n" 2 "$b2" "$w2" "$(echo "$w2 / $b2" | bc -l)" "${t2[*]}"
printf "speed-up of --jobs 2 over --jobs 1 (min / min): %.2f\n" "$(echo "$b1 / $b2" | bc -l)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

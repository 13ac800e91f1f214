#!/usr/bin/env bash
# What `analyze --jobs 2` costs against `--jobs 1` in CPU (user + system), wall time and page faults,
# on many short files and on a few long ones, and whether the page faults per file stay flat as the
# batch grows (a thread that frees its buffers between files pays for them again in faults).
#
#   bench/analyze_jobs_cost.sh [BUILD_DIR]   (default ./build; builds nothing)
# Environment: RUNS (default 3) alternating runs per setting, the best counts and the spread is shown;
# SHORT (2000) files of 3 s, LONG (8) files of LONG_SECONDS (600) s. Needs sox and /usr/bin/time.
set -euo pipefail
build=${1:-./build}
bin=$build/quorvel
runs=${RUNS:-3}
short=${SHORT:-2000}
long=${LONG:-8}
long_seconds=${LONG_SECONDS:-600}
[[ -x "$bin" ]] || { echo "no quorvel binary at $bin (build it first)" >&2; exit 2; }
command -v sox >/dev/null || { echo "sox is needed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-jobs-cost-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/short" "$tmp/long"
echo "generating $short files of 3 s and $long of $long_seconds s (48 kHz stereo 24-bit) in $tmp ..." >&2
sox -n -r 48000 -c 2 -b 24 "$tmp/base.wav" synth 3 pinknoise synth 3 sine mix 60/6000 vol 0.4 2>/dev/null
for ((i = 0; i < short; i++)); do cp "$tmp/base.wav" "$tmp/short/$(printf 'f%05d' "$i").wav"; done
sox -n -r 48000 -c 2 -b 24 "$tmp/long.wav" synth "$long_seconds" pinknoise tremolo 0.13 60 gain -9 2>/dev/null
for ((i = 0; i < long; i++)); do cp "$tmp/long.wav" "$tmp/long/$(printf 'l%02d' "$i").wav"; done

# run JOBS FILES...: prints "wall cpu faults" of one whole process.
run() {
  local jobs=$1; shift
  /usr/bin/time -f "%e %U %S %R" -o "$tmp/time" "$bin" analyze --json --jobs "$jobs" "$@" >/dev/null
  awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$tmp/time"
}

# compare NAME FILES...: alternating runs of --jobs 1 and --jobs 2; best wall and CPU of each, the
# ratios of the bests, and the spread (worst / best) of each series.
compare() {
  local name=$1; shift
  local w1=() c1=() f1=() w2=() c2=() f2=()
  "$bin" analyze --json "$@" >/dev/null # warm the page cache
  for ((r = 0; r < runs; r++)); do
    read -r w c f <<<"$(run 1 "$@")"; w1+=("$w"); c1+=("$c"); f1+=("$f")
    read -r w c f <<<"$(run 2 "$@")"; w2+=("$w"); c2+=("$c"); f2+=("$f")
  done
  best() { printf "%s\n" "$@" | sort -g | head -1; }
  spread() { printf "%s\n" "$@" | sort -g | sed -n '1p;$p' | paste -sd' ' | awk '{ printf "%.2f", $2 / $1 }'; }
  printf "%-12s jobs 1: wall %7.2f s (spread %s)  cpu %7.2f s (spread %s)  faults %s\n" "$name" \
    "$(best "${w1[@]}")" "$(spread "${w1[@]}")" "$(best "${c1[@]}")" "$(spread "${c1[@]}")" "$(best "${f1[@]}")"
  printf "%-12s jobs 2: wall %7.2f s (spread %s)  cpu %7.2f s (spread %s)  faults %s\n" "" \
    "$(best "${w2[@]}")" "$(spread "${w2[@]}")" "$(best "${c2[@]}")" "$(spread "${c2[@]}")" "$(best "${f2[@]}")"
  printf "%-12s CPU(jobs 2) / CPU(jobs 1) = %.3f   wall(jobs 2) / wall(jobs 1) = %.3f\n" "" \
    "$(echo "$(best "${c2[@]}") / $(best "${c1[@]}")" | bc -l)" "$(echo "$(best "${w2[@]}") / $(best "${w1[@]}")" | bc -l)"
}

compare "$short x 3 s" "$tmp"/short/*.wav
compare "$long x ${long_seconds} s" "$tmp"/long/*.wav

# Page faults of --jobs 2 over the first 10 files and over all of them: the extra faults per extra file
# should be near zero (a file that allocates nothing large faults in nothing new).
if ((short > 10)); then
  all=("$tmp"/short/*.wav)
  read -r _ _ f10 <<<"$(run 2 "${all[@]:0:10}")"
  read -r _ _ fall <<<"$(run 2 "${all[@]}")"
  printf "page faults with --jobs 2: %s after 10 files, %s after %d; %.2f per file in between\n" \
    "$f10" "$fall" "$short" "$(echo "($fall - $f10) / ($short - 10)" | bc -l)"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

#!/usr/bin/env bash
# Whole-process comparison of the loudness pass (`quorvel analyze --json`) with two references on a
# 10-minute 48 kHz stereo 24-bit WAV of programme-like noise:
#   decode_only         libsndfile decoding to float in the same 524,288-frame blocks, nothing else
#   ebur128_reference   libebur128 (I + LRA + true peak + sample peak) fed those blocks
# and the peak memory of `quorvel analyze` on a 60-minute file against a 1-minute one.
#
# Usage: bench/loudness_vs_reference.sh [BUILD_DIR]   (default ./build; builds nothing)
# Needs sox and /usr/bin/time. RUNS (default 5) runs per program; the fastest run counts.
set -euo pipefail

build=${1:-./build}
runs=${RUNS:-5}
quorvel=$build/quorvel
decode=$build/bench/decode_only
reference=$build/bench/ebur128_reference
for exe in "$quorvel" "$decode" "$reference"; do
  [[ -x "$exe" ]] || { echo "missing $exe: build the targets quorvel, decode_only and ebur128_reference first" >&2; exit 1; }
done
command -v sox >/dev/null || { echo "sox is needed to generate the test files" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-loudness-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Generating test files in $work ..."
# Pink noise under a slow tremolo and a level ramp: loud and quiet passages, inter-sample peaks.
sox -n -r 48000 -c 2 -b 24 "$work/ten.wav" synth 600 pinknoise tremolo 0.13 60 gain -9 fade t 20 600 30
sox "$work/ten.wav" "$work/one.wav" trim 0 60
sox "$work/ten.wav" "$work/ten.wav" "$work/ten.wav" "$work/ten.wav" "$work/ten.wav" "$work/ten.wav" "$work/sixty.wav"

# measure NAME CMD...: fastest of $runs runs; sets <NAME>_wall, <NAME>_cpu (user + sys), <NAME>_rss (KB, largest)
measure() {
  local name=$1; shift
  local best_wall="" best_cpu="" rss=0
  "$@" >/dev/null # warm the page cache
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null
    read -r wall user sys kb <"$work/time"
    local cpu
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
    if [[ -z "$best_wall" ]] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then best_wall=$wall; fi
    if [[ -z "$best_cpu" ]] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { exit !(a < b) }'; then best_cpu=$cpu; fi
    ((kb > rss)) && rss=$kb
  done
  printf -v "${name}_wall" '%s' "$best_wall"
  printf -v "${name}_cpu" '%s' "$best_cpu"
  printf -v "${name}_rss" '%s' "$rss"
  printf '  %-28s wall %6.2f s   cpu %6.2f s   peak RSS %7d KB\n' "$name" "$best_wall" "$best_cpu" "$rss"
}

echo "Fastest of $runs runs (10 minutes, 48 kHz stereo 24-bit):"
measure decode_only "$decode" "$work/ten.wav"
measure analyze "$quorvel" analyze --json "$work/ten.wav"
measure ebur128 "$reference" "$work/ten.wav"
echo "Peak memory of quorvel analyze --json:"
measure analyze_1min "$quorvel" analyze --json "$work/one.wav"
measure analyze_60min "$quorvel" analyze --json "$work/sixty.wav"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v r="$1" -v l="$2" 'BEGIN { print (r <= l) ? "ok" : "OVER" }'; }

echo
echo "Ratios (limit in brackets):"
r=$(ratio "$analyze_wall" "$decode_only_wall"); c=$(ratio "$analyze_cpu" "$decode_only_cpu")
echo "  analyze / decode-only        wall $r  cpu $c   [<= 2.5]  $(verdict "$r" 2.5)"
r=$(ratio "$analyze_wall" "$ebur128_wall"); c=$(ratio "$analyze_cpu" "$ebur128_cpu")
echo "  analyze / libebur128         wall $r  cpu $c   [<= 0.15] $(verdict "$r" 0.15)"
r=$(ratio "$analyze_60min_rss" "$analyze_1min_rss")
echo "  peak RSS 60 min / 1 min      $r              [<= 1.10] $(verdict "$r" 1.10)"

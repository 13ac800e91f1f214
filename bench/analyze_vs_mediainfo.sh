#!/usr/bin/env bash
# `quorvel analyze --json` over 200 small Broadcast Wave files against `mediainfo --Output=JSON` over
# the same files, whole process each, best of 5 runs. Prints both times and the ratio.
# usage: bench/analyze_vs_mediainfo.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
command -v mediainfo >/dev/null || { echo "mediainfo is not installed" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for i in $(seq -w 1 200); do "$build/bench/make_bwf" "$dir/take$i.wav" 300000; done

best() { # best wall time in seconds of 5 runs of "$@"
  local best=999999
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    best=$(python3 -c "print(min($best, $t1 - $t0))")
  done
  echo "$best"
}
ours=$(best "$build/quorvel" analyze --json "$dir"/*.wav)
theirs=$(best mediainfo --Output=JSON "$dir"/*.wav)
python3 -c "print(f'200 files: quorvel analyze --json {$ours:.3f} s, mediainfo --Output=JSON {$theirs:.3f} s, mediainfo/quorvel = {$theirs/$ours:.1f}x')"

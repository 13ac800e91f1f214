#!/usr/bin/env bash
# Tagging a large WAV whose metadata sits before the data chunk, against `cp` of the same file in
# the same run, and the peak memory of one tag write for a small and a large file.
#   bench/tag_vs_cp.sh [BUILD_DIR]      (SIZE_MB=2048 SMALL_MB=200 RUNS=3 BENCH_DIR=… to change)
# Needs /usr/bin/time (package time) for the memory figures.
# A tag write also flushes the copy and renames it over the old file, so cp is timed alone and as
# cp + sync + mv over an existing copy (the same work done with shell tools).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size_mb=${SIZE_MB:-2048}
small_mb=${SMALL_MB:-200}
runs=${RUNS:-3}
ninja -C "$build" quorvel make_big_wav >/dev/null
quorvel=$build/quorvel
dir=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/quorvel-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT

"$build/bench/make_big_wav" "$dir/big.wav" $((size_mb * 1024 * 1024))
"$build/bench/make_big_wav" "$dir/small.wav" $((small_mb * 1024 * 1024))
cat "$dir/big.wav" >/dev/null # the same warm page cache for every run

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
cp_times=() cp_swap_times=() tag_times=()
ratings=(good unusable)
for ((i = 0; i < runs; i++)); do
  t0=$(now); cp "$dir/big.wav" "$dir/copy.wav"; t1=$(now)
  cp_times+=("$(calc "$t1 - $t0")")
  # What a tag write does, with shell tools: copy, flush, rename over the old file (which frees it).
  t0=$(now); cp "$dir/big.wav" "$dir/next.wav"; sync "$dir/next.wav"; mv "$dir/next.wav" "$dir/copy.wav"; t1=$(now)
  cp_swap_times+=("$(calc "$t1 - $t0")")
  rm -f "$dir/copy.wav"
  t0=$(now); "$quorvel" tag "$dir/big.wav" --quality "${ratings[i % 2]}"; t1=$(now)
  tag_times+=("$(calc "$t1 - $t0")")
done
cp_best=$(best "${cp_times[@]}")
cp_swap_best=$(best "${cp_swap_times[@]}")
tag_best=$(best "${tag_times[@]}")
bytes=$(stat -c %s "$dir/big.wav")
mbps() { awk "BEGIN { printf \"%d\", $bytes / 1048576 / $1 }"; }
echo "file: $size_mb MiB of audio, metadata before the data chunk; best of $runs runs"
printf 'cp:                     %6.2f s  (%s MiB/s)\n' "$cp_best" "$(mbps "$cp_best")"
printf 'cp + sync + mv over:    %6.2f s  (%s MiB/s)\n' "$cp_swap_best" "$(mbps "$cp_swap_best")"
printf 'quorvel tag:            %6.2f s  (%s MiB/s)\n' "$tag_best" "$(mbps "$tag_best")"
printf 'ratio tag / cp:                  %.2f\n' "$(calc "$tag_best / $cp_best")"
printf 'ratio tag / (cp + sync + mv):    %.2f\n' "$(calc "$tag_best / $cp_swap_best")"

rss() { /usr/bin/time -f %M "$quorvel" tag "$1" --quality good 2>&1 >/dev/null | tail -1; }
small_rss=$(rss "$dir/small.wav")
big_rss=$(rss "$dir/big.wav")
echo "peak RSS of one tag write: $small_mb MiB file ${small_rss} KiB, $size_mb MiB file ${big_rss} KiB"

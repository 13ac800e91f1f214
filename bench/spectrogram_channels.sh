#!/usr/bin/env bash
# Spectrogram of many channels at a large size: `quorvel spectrogram --width 4096 --height 2048` of a
# 60-second 48 kHz 24-bit file with 2 and with 20 channels. Prints wall and CPU seconds and the peak
# resident memory (/usr/bin/time -v) of each, the load average before each run, and — when a second
# binary is given (e.g. one built from an earlier commit) — the same for it and the ratio new/old.
#
#   bench/spectrogram_channels.sh [path/to/quorvel] [path/to/baseline/quorvel]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/quorvel}
base=${2:-}
width=${WIDTH:-4096}
height=${HEIGHT:-2048}
[[ -x "$bin" ]] || { echo "no quorvel binary at $bin (build it first)" >&2; exit 2; }
[[ -z "$base" || -x "$base" ]] || { echo "no baseline binary at $base" >&2; exit 2; }
command -v sox >/dev/null || { echo "sox is needed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed (package time)" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-spectro-ch-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
for c in 2 20; do
  sox -n -r 48000 -c $c -b 24 "$tmp/ch$c.wav" synth 60 pinknoise synth 60 sine mix 100/8000 vol 0.3 2>/dev/null
done

# "wall cpu peak_mb" of one run; the PNGs go to $tmp/$2.
run() { # binary file outdir
  mkdir -p "$tmp/$3"
  /usr/bin/time -v "$1" spectrogram "$2" --width "$width" --height "$height" --out "$tmp/$3/img" >/dev/null 2>"$tmp/time"
  awk -F': ' '/Elapsed/ { n = split($2, t, ":"); wall = (n == 3 ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2]) }
              /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 / 1024 }
              END { printf "%.2f %.2f %.0f\n", wall, u + s, m }' "$tmp/time"
}

printf "%-9s %-8s %8s %8s %9s %6s\n" channels binary "wall s" "cpu s" "peak MB" load
for c in 2 20; do
  for which in new ${base:+old}; do
    b=$bin; [[ $which == old ]] && b=$base
    load=$(cut -d' ' -f1 /proc/loadavg)
    read -r w cpu mb <<<"$(run "$b" "$tmp/ch$c.wav" "$which$c")"
    eval "${which}_w=$w ${which}_c=$cpu"
    printf "%-9s %-8s %8.2f %8.2f %9s %6s\n" "$c" "$which" "$w" "$cpu" "$mb" "$load"
  done
  if [[ -n "$base" ]]; then
    same=identical
    for f in "$tmp/old$c"/*.png; do cmp -s "$f" "$tmp/new$c/$(basename "$f")" || same=DIFFERENT; done
    printf "%-9s new/old  wall %.2f  cpu %.2f  PNGs %s\n" "$c" "$(echo "$new_w / $old_w" | bc -l)" \
      "$(echo "$new_c / $old_c" | bc -l)" "$same"
  fi
done

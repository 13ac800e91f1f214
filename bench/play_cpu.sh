#!/usr/bin/env bash
# CPU cost of `quorvel play` through SDL's dummy driver: a 60-second 48 kHz 24-bit stereo WAV played
# to the end, CPU time (user + system, /usr/bin/time) as a percentage of the audio's duration, with the
# voluntary context switches per second of audio (the process's wake-ups) and the load average before
# the run. Given a second binary (e.g. one built from an earlier commit), the same for it and new/old.
#
#   bench/play_cpu.sh [path/to/quorvel] [path/to/baseline/quorvel]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/quorvel}
base=${2:-}
seconds=${SECONDS_OF_AUDIO:-60}
[[ -x "$bin" ]] || { echo "no quorvel binary at $bin (build it first)" >&2; exit 2; }
[[ -z "$base" || -x "$base" ]] || { echo "no baseline binary at $base" >&2; exit 2; }
command -v sox >/dev/null || { echo "sox is needed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed (package time)" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-play-cpu-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
sox -n -r 48000 -c 2 -b 24 "$tmp/a.wav" synth "$seconds" pinknoise vol 0.3 2>/dev/null

printf "%-7s %8s %8s %10s %12s %6s\n" binary "wall s" "cpu s" "cpu/dur %" "wakeups/s" load
for which in new ${base:+old}; do
  b=$bin; [[ $which == old ]] && b=$base
  load=$(cut -d' ' -f1 /proc/loadavg)
  # Not a terminal: no status line, as when another program plays through it.
  SDL_AUDIODRIVER=dummy /usr/bin/time -f "%e %U %S %w" "$b" play "$tmp/a.wav" </dev/null >/dev/null 2>"$tmp/time" || true
  read -r wall user sys vol <<<"$(tail -n 1 "$tmp/time")"
  cpu=$(echo "$user + $sys" | bc -l)
  pct=$(echo "100 * $cpu / $seconds" | bc -l)
  eval "${which}_pct=$pct"
  printf "%-7s %8.2f %8.2f %10.3f %12.1f %6s\n" "$which" "$wall" "$cpu" "$pct" "$(echo "$vol / $seconds" | bc -l)" "$load"
done
[[ -n "$base" ]] && printf "new/old cpu %.2f\n" "$(echo "$new_pct / $old_pct" | bc -l)"
exit 0

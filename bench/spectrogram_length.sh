#!/usr/bin/env bash
# Spectrogram cost against file length: `quorvel spectrogram --width 400 --height 96` of a 60-minute
# file and of a 1-minute file of the same format (48 kHz stereo), for WAV, FLAC and MP3 (and M4A for
# information). Only 400 windows are read, so the ratio long/short should stay close to 1.
#
#   bench/spectrogram_length.sh [path/to/quorvel] [repeats]
# Each run is repeated (default 5); the minimum wall time and the minimum CPU time (user + system)
# are kept, to damp other load on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/quorvel}
repeats=${2:-5}
formats=${FORMATS:-"wav flac mp3 m4a"}
[[ -x "$bin" ]] || { echo "no quorvel binary at $bin (build it first)" >&2; exit 2; }
for tool in sox ffmpeg; do command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 2; }; done

# SPECTRO_DIR=folder keeps the generated files there for later runs; otherwise a temp folder is used.
if [[ -n "${SPECTRO_DIR:-}" ]]; then
  tmp=$SPECTRO_DIR
  mkdir -p "$tmp"
else
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-spectro-XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
fi

# Sources: pink noise under a slow sweep, 16-bit stereo at 48 kHz.
make_source() { # seconds out
  sox -n -r 48000 -c 2 -b 16 "$2" synth "$1" pinknoise synth "$1" sine mix 100/8000 vol 0.3 2>/dev/null
}
echo "generating 1- and 60-minute sources in $tmp …" >&2
[[ -s "$tmp/short.wav" ]] || make_source 60 "$tmp/short.wav"
[[ -s "$tmp/long.wav" ]] || make_source 3600 "$tmp/long.wav"
for len in short long; do
  for f in $formats; do
    [[ -s "$tmp/$len.$f" ]] && continue
    case $f in
      wav) continue ;;
      flac) ffmpeg -loglevel error -y -i "$tmp/$len.wav" -c:a flac "$tmp/$len.flac" ;;
      mp3) ffmpeg -loglevel error -y -i "$tmp/$len.wav" -c:a libmp3lame -b:a 192k "$tmp/$len.mp3" ;;
      m4a) ffmpeg -loglevel error -y -i "$tmp/$len.wav" -c:a aac -b:a 192k "$tmp/$len.m4a" ;;
    esac
  done
done

# "wall cpu": minimum wall and minimum CPU seconds of $repeats runs.
best_time() {
  local bw="" bc="" real user sys cpu
  for ((r = 0; r < repeats; r++)); do
    { TIMEFORMAT='%R %U %S'; time "$bin" spectrogram "$1" --width 400 --height 96 --out "$tmp/out" >/dev/null; } 2>"$tmp/time"
    read -r real user sys <"$tmp/time"
    cpu=$(echo "$user + $sys" | bc -l)
    if [[ -z "$bw" ]] || (($(echo "$real < $bw" | bc -l))); then bw=$real; fi
    if [[ -z "$bc" ]] || (($(echo "$cpu < $bc" | bc -l))); then bc=$cpu; fi
  done
  echo "$bw $bc"
}

printf "%-5s %9s %9s %7s | %9s %9s %7s   (400 x 96, min of %d runs)\n" \
  format "wall 1m" "wall 60m" ratio "cpu 1m" "cpu 60m" ratio "$repeats"
for f in $formats; do
  read -r sw sc <<<"$(best_time "$tmp/short.$f")"
  read -r lw lc <<<"$(best_time "$tmp/long.$f")"
  printf "%-5s %9.3f %9.3f %7.2f | %9.3f %9.3f %7.2f\n" "$f" "$sw" "$lw" "$(echo "$lw / $sw" | bc -l)" \
    "$sc" "$lc" "$(echo "$lc / $sc" | bc -l)"
done

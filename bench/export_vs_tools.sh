#!/usr/bin/env bash
# Whole-process comparisons of the export verb with the standard tools, in one run:
#   1. WAV→WAV cut of a 1 GB file            vs  cp of the same bytes
#   2. MP3 frame cut of a 100 MB file         vs  ffmpeg -c copy of the same range
#   3. WAV→FLAC of a 10-minute stereo file    vs  flac at its default level
# Usage: bench/export_vs_tools.sh BUILD_DIR   (files are made in a temporary folder, removed at exit)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
quorvel=$(cd "$build" && pwd)/quorvel
[[ -x "$quorvel" ]] || { echo "no quorvel binary in $build" >&2; exit 2; }
for t in ffmpeg flac sox python3; do command -v $t >/dev/null || { echo "needs $t" >&2; exit 2; }; done
runs=${RUNS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s.%N; }
# Median wall time of $runs runs of a command; $1 is a cleanup run before each (not timed).
median_time() {
  local clean=$1; shift
  local times=()
  for ((i = 0; i < runs; i++)); do
    eval "$clean"
    sync
    local t0 t1
    t0=$(now); "$@" >/dev/null; t1=$(now)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
report() { # name ours theirs tool
  printf '%-34s quorvel %7.3f s   %-14s %7.3f s   ratio %5.2f\n' "$1" "$2" "$4" "$3" "$(awk -v a="$2" -v b="$3" 'BEGIN {print a / b}')"
}

echo "== making test files in $work"
# 1 GB WAV, 48 kHz 24-bit stereo: random sample bytes after a 44-byte header.
python3 - <<'PY'
import struct
frames = (1 << 30) // 6
data = frames * 6
fmt = struct.pack('<HHIIHH', 1, 2, 48000, 48000 * 6, 6, 24)
with open('big.wav', 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + data) + b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt +
            b'data' + struct.pack('<I', data))
PY
head -c $(( (1 << 30) / 6 * 6 )) /dev/urandom >> big.wav
big_seconds=$(python3 -c "print((1 << 30) // 6 / 48000)")

# 100 MB MP3: one minute of 320 kbit/s LAME stream repeated (no tags, no Info frame, so the
# concatenation is one valid stream).
ffmpeg -loglevel error -f lavfi -i "anoisesrc=d=60:a=0.3:r=44100" -ac 2 -c:a libmp3lame -b:a 320k \
  -write_xing 0 -id3v2_version 0 minute.mp3
for ((i = 0; i < 42; i++)); do cat minute.mp3; done > big.mp3
rm minute.mp3

# 10 minutes, 48 kHz 24-bit stereo pink noise.
sox -n -r 48000 -b 24 -c 2 ten.wav synth 600 pinknoise vol 0.3
cat big.wav big.mp3 ten.wav > /dev/null # into the page cache
ls -l big.wav big.mp3 ten.wav | awk '{print "   ", $5, $9}'

echo "== timing (median of $runs runs)"
ours=$(median_time 'rm -f cut.wav' "$quorvel" export big.wav cut.wav --start 0 --end "$big_seconds")
theirs=$(median_time 'rm -f copy.wav' cp big.wav copy.wav)
cmp -s <(tail -c 100000000 big.wav) <(tail -c 100000000 cut.wav) || echo "   (note: cut differs from source bytes)"
report "WAV->WAV cut, 1 GB" "$ours" "$theirs" "cp"
rm -f cut.wav copy.wav

ours=$(median_time 'rm -f cut.mp3' "$quorvel" export big.mp3 cut.mp3 --start 60 --end 2400)
theirs=$(median_time 'rm -f copy.mp3' ffmpeg -loglevel error -ss 60 -to 2400 -i big.mp3 -c copy copy.mp3)
report "MP3 frame cut, 100 MB" "$ours" "$theirs" "ffmpeg -c copy"
rm -f cut.mp3 copy.mp3

ours=$(median_time 'rm -f ours.flac' "$quorvel" export ten.wav ours.flac --start 0 --end 600 --format flac)
flac_quiet() { flac "$@" 2>/dev/null; } # it warns about sox's 'fact' chunk
theirs=$(median_time 'rm -f theirs.flac' flac_quiet -s -o theirs.flac ten.wav)
report "WAV->FLAC, 10 min stereo" "$ours" "$theirs" "flac -5"
ls -l ours.flac theirs.flac | awk '{print "    size", $5, $9}'

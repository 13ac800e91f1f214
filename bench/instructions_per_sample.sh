#!/usr/bin/env bash
# Instructions per sample of `quorvel analyze --json` (callgrind, exact on a busy machine) on a 1-minute
# 48 kHz stereo 24-bit WAV of programme-like noise and of full-scale white noise (the true-peak
# interpolator's worst case: every block comes close to the running maximum), and of the same white
# noise in one and in six channels (a lone channel, a pair and a lone one, the LFE left out), against decode_only (libsndfile decoding the same file to float) as
# the ratio analyze / decode-only. The noise is seeded (sox -R), so that every run measures the same
# samples: how much the true-peak interpolator can leave out depends on them. The transform plans are
# cached by a first run, as any later run finds them; the figures name the largest functions.
#
#   bench/instructions_per_sample.sh [BUILD_DIR]   (default ./build; builds nothing)
set -euo pipefail
build=${1:-./build}
quorvel=$build/quorvel
decode=$build/bench/decode_only
for exe in "$quorvel" "$decode"; do
  [[ -x "$exe" ]] || { echo "missing $exe: build the targets quorvel and decode_only first" >&2; exit 2; }
done
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }
command -v sox >/dev/null || { echo "sox is needed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-ips.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache
sox -R -n -r 48000 -c 2 -b 24 "$work/programme.wav" synth 60 pinknoise tremolo 0.13 60 gain -9 2>/dev/null
sox -R -n -r 48000 -c 2 -b 24 "$work/white.wav" synth 60 whitenoise gain -0.1 2>/dev/null
sox -R -n -r 48000 -c 1 -b 24 "$work/white-mono.wav" synth 60 whitenoise gain -0.1 2>/dev/null
sox -R -n -r 48000 -c 6 -b 24 "$work/white-6ch.wav" synth 60 whitenoise gain -0.1 2>/dev/null

# instructions NAME CMD...: total instructions of one run under callgrind; the top functions go to NAME.top
instructions() {
  local name=$1; shift
  valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" "$@" >/dev/null 2>"$work/$name.log"
  callgrind_annotate "$work/$name.out" 2>/dev/null | grep -E '^ *[0-9,]+ \(' | sed -n '2,7p' | cut -c1-120 >"$work/$name.top"
  grep -o 'Collected : [0-9]*' "$work/$name.log" | awk '{ print $3 }'
}

"$quorvel" analyze --json "$work/programme.wav" >/dev/null # plans into the cache
for signal in programme white white-mono white-6ch; do
  case $signal in white-mono) channels=1 ;; white-6ch) channels=6 ;; *) channels=2 ;; esac
  samples=$((60 * 48000 * channels))
  q=$(instructions "q-$signal" "$quorvel" analyze --json "$work/$signal.wav")
  d=$(instructions "d-$signal" "$decode" "$work/$signal.wav")
  printf "%-11s analyze %6.2f instructions/sample, decode-only %6.2f, ratio %.3f\n" "$signal" \
    "$(echo "$q / $samples" | bc -l)" "$(echo "$d / $samples" | bc -l)" "$(echo "$q / $d" | bc -l)"
  sed 's/^/             /' "$work/q-$signal.top"
done

#!/usr/bin/env bash
# `quorvel index` at library scale, as whole processes:
#   1. `index --only metadata --jobs 2` of METADATA_FILES (10000) small BWFs: files per second;
#   2. the same command again with nothing changed over RERUN_FILES (100000) tiny BWFs: wall time, and
#      how many of the library's files it opened (strace -f -e trace=open,openat, in a separate run so
#      that tracing does not slow the timed one);
#   3. full `index --jobs 1` of FULL_FILES (200) 3 s stereo files against `analyze --json --jobs 1` of
#      the same files: CPU and wall per file, and their ratio;
#   4. `index --jobs 1` of SHARD_FILES (200) 3 s files into a new PostgreSQL catalog by one process,
#      against two `index --shard K/2 --jobs 1` processes at once into another: the ratio of the walls.
#
#   bench/catalog_index.sh [BUILD_DIR]   (default ./build; builds nothing; needs catalog_measure for 4)
# Environment: the sizes above; RUNS (3) runs of 1, 3 and 4 (the best counts, the spread is shown);
# PARTS ("1 2 3 4") which of them to run. Needs python3, sox, /usr/bin/time, strace for the open count.
# Prints the machine's load average before each part: the machine may be shared.
set -euo pipefail
build=${1:-./build}
bin=$build/quorvel
measure=$build/bench/catalog_measure
runs=${RUNS:-3}
metadata_files=${METADATA_FILES:-10000}
rerun_files=${RERUN_FILES:-100000}
full_files=${FULL_FILES:-200}
shard_files=${SHARD_FILES:-200}
parts=${PARTS:-"1 2 3 4"}
[[ -x "$bin" ]] || { echo "no quorvel binary at $bin (build it first)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-catalog-index-XXXXXX")
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && { exec 3>&-; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp/home XDG_CACHE_HOME=$tmp/home/.cache
mkdir -p "$HOME"

load() { echo "  (load average: $(cut -d' ' -f1-3 /proc/loadavg))"; }
best() { printf "%s\n" "$@" | sort -g | head -1; }
spread() { printf "%s\n" "$@" | sort -g | sed -n '1p;$p' | paste -sd' ' | awk '{ printf "%.2f", $2 / $1 }'; }
# uses CATALOG: a file path or a postgresql:// address for the following index runs.
uses() { "$bin" settings set catalog_url "$1" >/dev/null; }
# timed ARGS...: "wall cpu" of one quorvel process.
timed() {
  /usr/bin/time -f "%e %U %S" -o "$tmp/time" "$bin" "$@" >"$tmp/out" 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$tmp/time"
}

# bwfs FOLDER COUNT FRAMES: COUNT 48 kHz mono 24-bit BWFs of FRAMES frames, each with its own bext
# description and audio, in folders of 500 as a library keeps them.
bwfs() {
  python3 - "$@" <<'EOF'
import os, random, struct, sys
folder, count, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
words = "door wood metal creak slam hinge glass water rain wind car engine footsteps crowd fire impact whoosh".split()
rng = random.Random(1)
def chunk(cid, data):
    return cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")
for i in range(count):
    sub = os.path.join(folder, "%03d" % (i // 500))
    os.makedirs(sub, exist_ok=True)
    text = " ".join(rng.choice(words) for _ in range(6)).encode()
    bext = text.ljust(256, b"\0") + b"Bench".ljust(32, b"\0") + b"\0" * 32 + b"2026-01-01" + b"12:00:00" + b"\0" * 8 + struct.pack("<H", 2) + b"\0" * 64 + b"\0" * 190
    fmt = struct.pack("<HHIIHH", 1, 1, 48000, 48000 * 3, 3, 24)
    audio = bytes(rng.getrandbits(8) for _ in range(frames * 3)) if frames < 64 else os.urandom(frames * 3)
    body = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"bext", bext) + chunk(b"data", audio)
    with open(os.path.join(sub, "%s_%06d.wav" % (words[i % len(words)].upper(), i)), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
EOF
}

if [[ " $parts " == *" 1 "* ]]; then
  echo "1. index --only metadata --jobs 2 of $metadata_files BWFs of 0.1 s"
  bwfs "$tmp/meta" "$metadata_files" 4800
  walls=() cpus=()
  for ((r = 0; r < runs; r++)); do
    rm -f "$tmp/meta.db"*
    uses "$tmp/meta.db"
    cat "$tmp"/meta/*/*.wav >/dev/null # the page cache holds them in every run alike
    read -r w c <<<"$(timed index --only metadata --jobs 2 "$tmp/meta")"
    walls+=("$w") cpus+=("$c")
  done
  load
  w=$(best "${walls[@]}") c=$(best "${cpus[@]}")
  # On a busy machine the wall time says more about the other processes; the CPU time says what two
  # free cores would take at best (CPU / 2).
  printf "  best wall %.2f s (spread %s): %.0f files/s; cpu %.2f s: %.3f ms per file, %.0f files/s on 2 free cores   [%s]\n" \
    "$w" "$(spread "${walls[@]}")" "$(echo "$metadata_files / $w" | bc -l)" "$c" "$(echo "1000 * $c / $metadata_files" | bc -l)" \
    "$(echo "2 * $metadata_files / $c" | bc -l)" "$(cat "$tmp/out")"
  rm -rf "$tmp/meta" "$tmp/meta.db"*
fi

if [[ " $parts " == *" 2 "* ]]; then
  echo "2. index --only metadata again, nothing changed, over $rerun_files BWFs"
  bwfs "$tmp/rerun" "$rerun_files" 16
  uses "$tmp/rerun.db"
  read -r w c <<<"$(timed index --only metadata --jobs 2 "$tmp/rerun")"
  printf "  first run %.2f s: %s\n" "$w" "$(cat "$tmp/out")"
  walls=()
  for ((r = 0; r < runs; r++)); do
    read -r w c <<<"$(timed index --only metadata --jobs 2 "$tmp/rerun")"
    walls+=("$w")
  done
  load
  printf "  re-run best wall %.2f s (spread %s), cpu %.2f s   [%s]\n" "$(best "${walls[@]}")" "$(spread "${walls[@]}")" "$c" "$(cat "$tmp/out")"
  if command -v strace >/dev/null; then
    strace -f -qq -e trace=open,openat -o "$tmp/opens" "$bin" index --only metadata --jobs 2 "$tmp/rerun" >/dev/null 2>&1 || true
    printf "  files of the library opened by the re-run: %s (strace -f -e trace=open,openat; %s opens in all)\n" \
      "$(grep -c "\"$tmp/rerun/.*\.wav\"" "$tmp/opens" || true)" "$(wc -l <"$tmp/opens")"
  else
    echo "  (strace not installed: opens not counted)"
  fi
  rm -rf "$tmp/rerun" "$tmp/rerun.db"* "$tmp/opens"
fi

# Files of 3 s stereo 48 kHz 24-bit, each its own gain (own figures, the same decoding work).
sounds() {
  command -v sox >/dev/null || { echo "sox is needed" >&2; exit 2; }
  mkdir -p "$1"
  [[ -f "$tmp/base.wav" ]] || sox -n -r 48000 -c 2 -b 24 "$tmp/base.wav" synth 3 pinknoise synth 3 sine mix 60/6000 vol 0.4 2>/dev/null
  for ((i = 0; i < $2; i++)); do sox "$tmp/base.wav" "$1/$(printf 'f%05d' "$i").wav" vol "0.$((i % 9 + 1))" 2>/dev/null; done
}

if [[ " $parts " == *" 3 "* ]]; then
  echo "3. full index --jobs 1 against analyze --json --jobs 1, $full_files files of 3 s"
  sounds "$tmp/full" "$full_files"
  "$bin" analyze --json "$tmp"/full/*.wav >/dev/null # the page cache and the transform plans
  iw=() ic=() aw=() ac=()
  for ((r = 0; r < runs; r++)); do
    rm -f "$tmp/full.db"*
    uses "$tmp/full.db"
    read -r w c <<<"$(timed index --jobs 1 "$tmp/full")"; iw+=("$w"); ic+=("$c")
    read -r w c <<<"$(timed analyze --json --jobs 1 "$tmp"/full/*.wav)"; aw+=("$w"); ac+=("$c")
  done
  load
  printf "  index:   wall %.2f s (spread %s), cpu %.2f s: %.2f ms cpu per file\n" "$(best "${iw[@]}")" "$(spread "${iw[@]}")" \
    "$(best "${ic[@]}")" "$(echo "1000 * $(best "${ic[@]}") / $full_files" | bc -l)"
  printf "  analyze: wall %.2f s (spread %s), cpu %.2f s: %.2f ms cpu per file\n" "$(best "${aw[@]}")" "$(spread "${aw[@]}")" \
    "$(best "${ac[@]}")" "$(echo "1000 * $(best "${ac[@]}") / $full_files" | bc -l)"
  printf "  index / analyze: cpu %.3f, wall %.3f\n" "$(echo "$(best "${ic[@]}") / $(best "${ac[@]}")" | bc -l)" \
    "$(echo "$(best "${iw[@]}") / $(best "${aw[@]}")" | bc -l)"
  rm -rf "$tmp/full" "$tmp/full.db"*
fi

if [[ " $parts " == *" 4 "* ]]; then
  echo "4. index --jobs 1 of $shard_files files of 3 s into PostgreSQL: one process against two --shard processes"
  [[ -x "$measure" ]] || { echo "no catalog_measure at $measure (build it first)" >&2; exit 2; }
  sounds "$tmp/shard" "$shard_files"
  "$bin" analyze --json "$tmp"/shard/*.wav >/dev/null
  # The server stays up while this script holds its standard input open (descriptor 3).
  mkfifo "$tmp/serve.in"
  "$measure" serve $((2 * runs)) <"$tmp/serve.in" >"$tmp/urls" 2>"$tmp/serve.err" &
  server_pid=$!
  exec 3>"$tmp/serve.in"
  for ((t = 0; t < 600 && $(wc -l <"$tmp/urls") < 2 * runs; t++)); do sleep 0.5; done
  mapfile -t urls <"$tmp/urls"
  (( ${#urls[@]} == 2 * runs )) || { echo "the PostgreSQL server did not start:" >&2; cat "$tmp/serve.err" >&2; exit 1; }
  one=() two=()
  for ((r = 0; r < runs; r++)); do
    uses "${urls[$((2 * r))]}"
    read -r w c <<<"$(timed index --jobs 1 "$tmp/shard")"; one+=("$w")
    uses "${urls[$((2 * r + 1))]}"
    start=$(date +%s.%N)
    "$bin" index --jobs 1 --shard 1/2 "$tmp/shard" >"$tmp/s1" 2>&1 &
    p1=$!
    "$bin" index --jobs 1 --shard 2/2 "$tmp/shard" >"$tmp/s2" 2>&1 &
    p2=$!
    wait "$p1" && wait "$p2" || { cat "$tmp/s1" "$tmp/s2" >&2; exit 1; }
    two+=("$(echo "$(date +%s.%N) - $start" | bc -l)")
  done
  load
  printf "  one process: best wall %.2f s (spread %s)\n" "$(best "${one[@]}")" "$(spread "${one[@]}")"
  printf "  two shards:  best wall %.2f s (spread %s)   [%s | %s]\n" "$(best "${two[@]}")" "$(spread "${two[@]}")" \
    "$(tr -d '\n' <"$tmp/s1")" "$(tr -d '\n' <"$tmp/s2")"
  printf "  two / one: %.3f\n" "$(echo "$(best "${two[@]}") / $(best "${one[@]}")" | bc -l)"
fi

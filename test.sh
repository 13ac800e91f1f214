#!/usr/bin/env bash
# Builds everything and runs every test: the suite, the suite again under ASan + UBSan, the
# playback tests under ThreadSanitizer, then each fuzz target for a bounded time (QUORVEL_FUZZ_SECONDS, default 20).
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh --test
jobs=$(nproc)
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Paths inside the checkout are hashed relative to it, so a clone in another folder reuses the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== build and test under AddressSanitizer + UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQUORVEL_SANITIZE=ON \
  -DQUORVEL_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

echo "== playback tests under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" -DQUORVEL_TSAN=ON \
  -DQUORVEL_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-tsan -j "$jobs" --target playback_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tests/tsan.supp" \
  ctest --output-on-failure -j "$jobs" -R '^playback\.')

echo "== fuzz"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j "$jobs"
seconds=${QUORVEL_FUZZ_SECONDS:-20}
for f in build-fuzz/fuzz/*_fuzz; do
  [[ -x "$f" ]] || continue
  corpus="build-fuzz/corpus/$(basename "$f")"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$(basename "$f")"
  echo "-- $(basename "$f") for ${seconds}s"
  if [[ -d "$seeds" ]]; then
    "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "$corpus" "$seeds" 2>build-fuzz/last-fuzz.log \
      || { tail -50 build-fuzz/last-fuzz.log; exit 1; }
  else
    "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "$corpus" 2>build-fuzz/last-fuzz.log \
      || { tail -50 build-fuzz/last-fuzz.log; exit 1; }
  fi
done
echo "All tests passed."

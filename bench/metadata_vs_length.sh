#!/usr/bin/env bash
# Metadata of a 1 MB Broadcast Wave against a 2 GB one, in one run: the ratio must stay close to 1.
# usage: bench/metadata_vs_length.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
"$build/bench/metadata_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name") == "median"}
small, large = runs["BM_Metadata/1048576"], runs["BM_Metadata/2000000000"]
print(f"metadata 1 MB: {small:.1f} us   2 GB: {large:.1f} us   ratio 2 GB / 1 MB = {large / small:.2f}")
'

#!/usr/bin/env bash
# Builds Quorvel and starts it: `./run.sh [FILE]` starts the tray app (showing FILE's bubble),
# `./run.sh VERB ARGS…` runs a command-line verb such as `analyze`.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build --target quorvel

verbs=" analyze report tag export trim spectrogram settings suggest file undo-file play snapshot quit help --help -h --version "
if [[ $# -gt 0 && "$verbs" == *" $1 "* ]]; then
  exec build/quorvel "$@"
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: the tray app needs a graphical desktop." >&2
  echo "Try the command line instead, for example: ./run.sh analyze ${1:-FILE}" >&2
  exit 1
fi
exec build/quorvel "$@"

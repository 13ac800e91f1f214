#!/usr/bin/env bash
# Installs the Debian packages Quorvel builds and tests with, only those that are missing.
set -euo pipefail

build_pkgs=(build-essential cmake ninja-build pkg-config ccache
  libsndfile1-dev libmpg123-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libfftw3-dev libsdl2-dev qt6-base-dev libgl-dev libcurl4-openssl-dev nlohmann-json3-dev
  libexpat1-dev libpugixml-dev)
build_pkgs+=(libpng-dev) # PNG output of `quorvel spectrogram` and `quorvel snapshot`
build_pkgs+=(libxcb1-dev) # the active window on X11
build_pkgs+=(libtag1-dev) # tags of every format: ID3v2, Vorbis comments, MP4 atoms, RIFF INFO
build_pkgs+=(libflac-dev) # RIFF chunks of WAV sources in APPLICATION blocks of FLAC copies
build_pkgs+=(libsqlite3-dev) # the library catalog (SQLite with FTS5)
build_pkgs+=(libpq-dev) # a team's shared library catalog on a PostgreSQL server
# Wayland sessions: Qt's Wayland platform, data-control and xdg-foreign over libwayland-client (with Qt's
# platform interface), XWayland's clipboard through XFixes.
build_pkgs+=(qt6-wayland libwayland-dev wayland-protocols qt6-base-private-dev libxcb-xfixes0-dev)
test_pkgs=(googletest libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
  ffmpeg mediainfo mpg123 flac sox clang libclang-rt-14-dev python3 time)
# The app driven out of process: its own X server, session bus and accessibility bus.
test_pkgs+=(xvfb dbus at-spi2-core python3-pyatspi libglib2.0-bin)
# A real window manager and the X tools to read what it did (placement, work area, window types).
test_pkgs+=(openbox x11-utils python3-xlib)
# Wayland sessions of the tests' own: weston (headless, screenshots), sway (data-control, xdg-foreign) and
# the programs that copy there and on X11.
test_pkgs+=(weston sway wl-clipboard xclip python3-gi)
# A sound server of the benches' own (a null sink): what opening and closing the output costs.
test_pkgs+=(pulseaudio)
# Independent readers of the tags we write into MP3, FLAC, M4A, Ogg and Opus files.
test_pkgs+=(python3-mutagen)
# A throw-away PostgreSQL server of the catalog tests' own (initdb into a temp folder, a port on 127.0.0.1).
test_pkgs+=(postgresql)

want=("${build_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then want+=("${test_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

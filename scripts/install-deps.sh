#!/usr/bin/env bash
# Installs the Debian packages that building and testing x35skin needs, skipping those already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libcli11-dev nlohmann-json3-dev libfmt-dev
  zlib1g-dev libstb-dev # the pictures: zlib for PNG's deflate, stb_image to decode PNG
  libgtest-dev libgmock-dev libbenchmark-dev libxxhash-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core
  help2man lintian appstream
  imagemagick # identify, which the gallery tests show every sheet page to
  xvfb x11-apps # a screenshot without a display, as the README shows it (x11-apps has xwd)
  # The Windows build: the cross compiler, zlib for it, and wine64 to run its tests (64-bit only, so no
  # i386 architecture is needed).
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine zip
)
if [ "${1:-}" = "--display" ]; then
  packages+=(qt6-qpa-plugins)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Installs what is missing, builds x35skin (Release), makes a demo flash to try it on, and starts the window.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh --display

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DX35_BUILD_TESTS=OFF -DX35_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j "$(nproc)"

mkdir -p build/demo
demo=build/demo/demo-c3i.bin
[ -e "$demo" ] || build-release/cli/x35skin-cli demo "$demo"
[ -e build/demo/demo-s35.bin ] || build-release/cli/x35skin-cli demo build/demo/demo-s35.bin --model s35

if [ -x build-release/app/x35skin ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  cd build/demo && exec ../../build-release/app/x35skin
fi
if [ -x build-release/app/x35skin ]; then
  echo "No display here: showing the demo flash $demo with x35skin-cli instead of the window."
else
  echo "The window is not built yet: showing the demo flash $demo with x35skin-cli instead."
fi
build-release/cli/x35skin-cli info "$demo"
build-release/cli/x35skin-cli list "$demo"

#!/usr/bin/env bash
# Installs what is missing, builds x35skin (Release), makes a demo flash to try it on, and starts the window.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh --display

# Quiet when all goes well: the build's output is kept in a log, and shown when the build fails.
mkdir -p build-release
log=build-release/build.log
if ! { cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DX35_BUILD_TESTS=OFF -DX35_BUILD_BENCH=OFF &&
       cmake --build build-release -j "$(nproc)"; } >"$log" 2>&1; then
  cat "$log"
  echo "run.sh: the build failed; its output is above and in $log" >&2
  exit 1
fi

mkdir -p build/demo
demo=build/demo/demo-c3i.bin
[ -e "$demo" ] || build-release/cli/x35skin-cli demo "$demo" -q
[ -e build/demo/demo-s35.bin ] || build-release/cli/x35skin-cli demo build/demo/demo-s35.bin --model s35 -q

if [ -x build-release/app/x35skin ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  cd build/demo && exec ../../build-release/app/x35skin
fi
if [ -x build-release/app/x35skin ]; then
  echo "No display here: showing the demo flash $demo with x35skin-cli instead of the window."
else
  echo "The window is not built yet: showing the demo flash $demo with x35skin-cli instead."
fi
build-release/cli/x35skin-cli info "$demo"
echo
# The header and the first ten rows; head would cut the list off with SIGPIPE, which pipefail takes badly.
rows=$(build-release/cli/x35skin-cli list "$demo")
head -n 11 <<<"$rows"
echo "... (all of them: build-release/cli/x35skin-cli list $demo)"

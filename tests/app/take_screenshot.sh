#!/usr/bin/env bash
# Refreshes docs/screenshot.png on a machine without a display: starts a virtual X server, draws the
# window there with the platform plugin users get (xcb), and stops the server again.
# Usage: tests/app/take_screenshot.sh [BUILD_DIR] [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
output=${2:-docs/screenshot.png}
cmake --build "$build" --target x35skin-screenshot >/dev/null

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/tests/app/x35skin-screenshot" "$output"

#!/usr/bin/env bash
# x35skin --help and --version answer in a terminal without a display (as help2man runs them at build
# time) instead of failing to load Qt's platform plugin.
# Usage: window_help_test.sh X35SKIN VERSION
set -uo pipefail
program=$1
version=$2
failures=0
for entry in "--help|Usage: x35skin" "-h|Usage: x35skin" "--version|x35skin $version"; do
  option=${entry%%|*}
  want=${entry#*|}
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$option" 2>&1)
  code=$?
  if [ "$code" -ne 0 ] || [[ $output != *"$want"* ]]; then
    echo "FAIL: x35skin $option exited $code and printed: $output"
    failures=$((failures + 1))
  fi
done
echo "3 options checked; $failures failures"
[ "$failures" -eq 0 ]

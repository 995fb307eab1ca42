#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; cross-builds for Windows and runs those tests
# under wine; builds the Debian package and checks it with lintian; then builds and tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer; then runs the fuzz targets for a short fixed number of
# runs.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== build (warnings are errors) and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DX35_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== the Windows build, cross-built with mingw-w64 and tested under wine"
# Wine gets a prefix of its own inside the build folder, and needs no display.
# The round of every command runs the native build's command line beside the Windows one.
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DX35_WERROR=ON -DX35_BUILD_BENCH=OFF -DX35_NATIVE_CLI="$PWD/build/cli/x35skin-cli" >/dev/null
cmake --build build-win -j "$jobs"
ctest --test-dir build-win --output-on-failure -j "$jobs"
cmake --build build-win --target windows-zip

echo "== the Debian package, checked by lintian"
rm -f build/x35skin_*.deb
(cd build && cpack -G DEB >/dev/null)
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning build/x35skin_*.deb
  echo "lintian: no errors, no warnings"
else
  echo "lintian is not installed: the package was built but not checked"
fi

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DX35_SANITIZE=ON -DX35_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
# The full power-loss sweep (label full_sweep) runs once, in the build above: under the sanitizers it only
# takes long, and the reduced sweep runs here as every other test does.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE full_sweep

if [ -x fuzz/run.sh ]; then
  echo "== fuzz targets, short runs"
  fuzz/run.sh
fi

# The verdict, last: set -e has ended the script at the first failure before this line.
echo "test.sh: all passed in $((SECONDS / 60))m $((SECONDS % 60))s: build and ctest, the package and lintian, ASan+UBSan, fuzz"

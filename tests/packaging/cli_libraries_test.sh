#!/usr/bin/env bash
# The command line links no Qt and nothing a Windows build of it would lack: the shared libraries it
# loads are the C and C++ runtimes, zlib and xxHash (and a sanitizer's runtime in such a build).
# Usage: cli_libraries_test.sh x35skin-cli
set -euo pipefail
cli=$1
allowed='^(linux-vdso|ld-linux[-a-z0-9_]*|libc|libm|libstdc\+\+|libgcc_s|libz|libxxhash|libasan|libubsan)\.so'
libraries=$(ldd "$cli" | awk '{print $1}' | sed 's|.*/||')
[ -n "$libraries" ] || { echo "ldd names no library of $cli"; exit 1; }
bad=0
for lib in $libraries; do
  if ! [[ $lib =~ $allowed ]]; then
    echo "x35skin-cli loads $lib, which the command line must not need"
    bad=1
  fi
done
[ $bad -eq 0 ] && echo "x35skin-cli loads only: $(echo $libraries | tr '\n' ' ')"
exit $bad

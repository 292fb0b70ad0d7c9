#!/usr/bin/env bash
# Installs what is missing, builds, checks the shipped binaries, and runs every
# test under Wine (each in its own prefix and X display, in parallel).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTRIN_BUILD_DIR:-$src/build}
"$src/tools/build.sh"
"$src/tools/check-binaries.sh" "$build/bin"
cd "$build"
jobs=$(nproc)
[ "$jobs" -gt 12 ] && jobs=12
status=0
rm -f "$build/wine/reruns.txt"
ctest --output-on-failure -j "$jobs" --timeout 300 "$@" || status=$?
"$src/tools/sweep-wine.sh" "$build/wine"
# A pass after a rerun is a pass, but the crash of Wine's loader is worth a look.
if [ -s "$build/wine/reruns.txt" ]; then
    echo "Run a second time after Wine's loader crashed (SIGSEGV), the result above being the second run's:"
    sed 's/^/    /' "$build/wine/reruns.txt"
fi
exit $status

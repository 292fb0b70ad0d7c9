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
ctest --output-on-failure -j "$jobs" --timeout 300 "$@" || status=$?
"$src/tools/sweep-wine.sh" "$build/wine"
exit $status

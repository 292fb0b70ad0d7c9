#!/usr/bin/env bash
# Builds and runs the engine benchmark, then the device picture's, under Wine
# (a prefix and an X display of its own each) and prints their figures, each
# with the floor measured in the same run, their ratio and the goal.  Not part
# of the tests.  Arguments go to the engine benchmark: letters of the figures
# to measure (default all), e.g. "a".
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTRIN_BUILD_DIR:-$src/build}
"$src/tools/build.sh"
export KESTRIN_WINE_ROOT="$build/wine"
cd "$build/testbin"
"$src/tools/wine-run.sh" ./KestrinBench.exe "$@"
echo
exec "$src/tools/wine-run.sh" ./KestrinPictureBench.exe

#!/usr/bin/env bash
# Builds and runs the COM input control's benchmark under Wine (a prefix and
# an X display of its own): a controller's report to InputEventCallback in a
# late-bound automation client, against the same report to a plain window
# client of KestrinSDK.dll, measured in the same run.  Not part of the tests.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTRIN_BUILD_DIR:-$src/build}
"$src/tools/build.sh"
export KESTRIN_WINE_ROOT="$build/wine"
cd "$build/testbin"
exec "$src/tools/wine-run.sh" ./KestrinComBench.exe "$@"

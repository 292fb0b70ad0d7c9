#!/usr/bin/env bash
# The main job: installs what is missing, builds, then runs under Wine (a
# prefix and an X display of its own) the engine's test twin, a virtual
# controller driven by tools/vcontroller/demo.vcs, and a raw-report
# subscriber that prints every report the engine passes on, decoded.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTRIN_BUILD_DIR:-$src/build}
"$src/tools/build.sh"

export KESTRIN_WINE_ROOT="$build/wine"
export KESTRIN_PREFIX="$build/wine/demo-prefix"
# A fresh prefix every run: no devices remembered from the last one.
rm -rf "$KESTRIN_PREFIX"
cd "$build/testbin"
"$src/tools/wine-run.sh" ./KestrinVirtualController.exe < "$src/tools/vcontroller/demo.vcs"

# The main road: a virtual KestrinMAX types "Hello World!" into Wine's
# notepad through the default record ("*") of a preference file, selected by a
# stand-in helper; the text notepad then holds is printed, and a picture of
# the screen is written to build/demo-typing.bmp.
KESTRIN_DEMO_SHOT="Z:$build/demo-typing.bmp" "$src/tools/wine-run.sh" ./KestrinTypingDemo.exe

#!/usr/bin/env bash
# The main job: installs what is missing, builds, then runs under Wine (a
# prefix and an X display of its own) three steps: the engine's test twin with
# a virtual controller driven by tools/vcontroller/demo.vcs and a raw-report
# subscriber that prints every report the engine passes on, decoded; then the
# installed product typing into Wine's notepad; then a button given a new
# keystroke in the configuration dialog, which types it into notepad.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTRIN_BUILD_DIR:-$src/build}
"$src/tools/build.sh"

export KESTRIN_WINE_ROOT="$build/wine"
export KESTRIN_PREFIX="$build/wine/demo-prefix"
# A fresh prefix every run: no devices remembered from the last one.
rm -rf "$KESTRIN_PREFIX"
cd "$build/testbin"
echo "== 1 of 3: the engine's reports, decoded by a subscriber =="
"$src/tools/wine-run.sh" ./KestrinVirtualController.exe < "$src/tools/vcontroller/demo.vcs"

# The product at work: the shipped helper, the engine's twin, the resource
# library and the factory settings installed into "C:\Program Files\Velmora
# Design\Kestrin" of the same prefix; the helper starts the engine, Wine's
# notepad is in front, and the same virtual KestrinMAX types into it through
# the record the helper selected for notepad.  Notepad's text is printed after
# every control; the screen is written to build/demo-typing.bmp and .png.
# The same program then opens the configuration dialog through Control Panel,
# types a new keystroke for a button of notepad's record into its capture
# field, presses OK and presses the button: its picture of the dialog is
# build/demo-journey.bmp and .png.
echo
echo "== 2 of 3: the installed product types into Wine's notepad =="
"$src/tools/wine-run.sh" ./KestrinNotepadDemo.exe "Z:$build/demo-typing" "Z:$build/demo-journey"

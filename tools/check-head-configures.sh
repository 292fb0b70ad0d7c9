#!/usr/bin/env bash
# Configures a fresh clone of HEAD (no build): catches a committed CMakeLists
# that names a file nobody committed.  Takes a few seconds.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
git clone -q "$src" "$tmp/src"
if cmake -S "$tmp/src" -B "$tmp/build" -DCMAKE_TOOLCHAIN_FILE="$tmp/src/cmake/mingw-i686.cmake" >"$tmp/log" 2>&1; then
    echo "HEAD configures from a fresh clone"
else
    grep -E 'Error|Cannot find|not found' -A3 "$tmp/log" | head -30
    echo "HEAD does NOT configure from a fresh clone"
    exit 1
fi

#!/usr/bin/env bash
# Ends whatever a killed test run left behind under a build's wine folder:
# the wineservers of private prefixes and their X servers.
root=${1:?wine folder}
[ -d "$root/run" ] || exit 0
left=0
for p in "$root"/run/pfx.*; do
    [ -d "$p" ] || continue
    WINEPREFIX="$p" wineserver -k >/dev/null 2>&1
    rm -rf "$p"
    left=$((left + 1))
done
for f in "$root"/run/xvfb.*; do
    [ -f "$f" ] || continue
    kill "$(cat "$f")" 2>/dev/null
    rm -f "$f"
done
[ $left -gt 0 ] && echo "sweep: ended $left prefix(es) left by killed runs"
exit 0

#!/usr/bin/env bash
# Runs one Windows program under Wine the way every test runs: in a Wine prefix
# of its own (copied from a template made once per build), with an X display of
# its own, and with every Wine process of that prefix ended afterwards, also when
# the program fails or hangs.  Used as CMake's cross-compiling emulator.
#
#   wine-run.sh PROGRAM.exe [ARGS...]
#
# KESTRIN_WINE_ROOT  folder for the template, the private prefixes and HOME
#                    (default: <build>/wine, derived from this script's caller)
# KESTRIN_KEEP_PREFIX=1 keeps the private prefix for a look afterwards.
# KESTRIN_PREFIX     use this prefix as it is (no copy, no clean-up): the demo.
#
# A program run a second time after Wine's loader crashed is also listed in
# <KESTRIN_WINE_ROOT>/reruns.txt, which tools/test.sh prints in its summary.
set -u

root=${KESTRIN_WINE_ROOT:-$PWD/wine}
mkdir -p "$root"
root=$(cd "$root" && pwd)
# The caller's own home, so a test can check that nothing of a prefix leads there.
export KESTRIN_REAL_HOME=${KESTRIN_REAL_HOME:-${HOME:-/root}}
export HOME="$root/home"
mkdir -p "$HOME"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
export WINEARCH=win32

template="$root/template"

make_template() {
    # One template per build tree; concurrent callers wait for the first.
    exec 9>"$root/template.lock"
    flock 9
    if [ ! -f "$template/.ready" ]; then
        rm -rf "$template"
        WINEPREFIX="$template" wineboot -i >/dev/null 2>&1
        WINEPREFIX="$template" wineserver -w
        # Wine draws its own title bars: windows look the same without a
        # window manager, and screenshots show whole windows.
        WINEPREFIX="$template" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
        WINEPREFIX="$template" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
        WINEPREFIX="$template" wineserver -w
        touch "$template/.ready"
    fi
    flock -u 9
    exec 9>&-
}

copy_prefix() {
    # Hard links for the large program files that nothing writes, real copies
    # for everything else (registry hives, ini files, folders tests write to).
    local dst=$1
    cp -a --link "$template" "$dst"
    find "$dst" -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' \
        -o -iname '*.sys' -o -iname '*.ocx' -o -iname '*.acm' -o -iname '*.tlb' \
        -o -iname '*.nls' -o -iname '*.cpl' -o -iname '*.ttf' -o -iname '*.fon' \) \
        -exec sh -c 'for f; do cp -p --remove-destination "$f" "$f.tmp$$" && mv -f "$f.tmp$$" "$f"; done' _ {} +
}

start_display() {
    # An X server per run, so that windows, focus and the foreground of one
    # test never meet another's.  -displayfd picks a free display number.
    local fifo
    fifo=$(mktemp -u "$root/xfd.XXXXXX")
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    xvfb_pid=$!
    echo "$xvfb_pid" >"$root/run/xvfb.$$"
    local num
    read -r -t 20 num <"$fifo" || num=""
    rm -f "$fifo"
    if [ -z "$num" ]; then
        echo "wine-run: Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=":$num"
}

xvfb_pid=""
prefix=""
cleanup() {
    if [ -n "$prefix" ]; then
        WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1
        WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
        rm -f "$root/run/xvfb.$$"
    fi
    if [ -n "$prefix" ] && [ -z "${KESTRIN_KEEP_PREFIX:-}" ] && [ -z "${KESTRIN_PREFIX:-}" ]; then
        rm -rf "$prefix"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -n "${KESTRIN_PREFIX:-}" ]; then
    prefix=$KESTRIN_PREFIX
    if [ ! -d "$prefix" ]; then
        make_template
        mkdir -p "$(dirname "$prefix")"
        copy_prefix "$prefix"
    fi
else
    make_template
    mkdir -p "$root/run"
    prefix=$(mktemp -d "$root/run/pfx.XXXXXX")
    rmdir "$prefix"
    copy_prefix "$prefix"
fi
export WINEPREFIX="$prefix"

mkdir -p "$root/run"
if [ -z "${KESTRIN_SHARED_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
    start_display || exit 1
fi

# An inner limit below the test's own, so that a hung program is ended here and
# the clean-up above still runs (a runner that kills this script outright
# would leave the prefix's Wine processes behind).
limit=${KESTRIN_RUN_TIMEOUT:-0}
run_once() {
    if [ "$limit" -gt 0 ] 2>/dev/null; then
        timeout --kill-after=5 "$limit" wine "$@"
    else
        wine "$@"
    fi
}
run_once "$@"
rc=$?
# Wine's own loader occasionally dies of SIGSEGV while a process exits (seen
# after a test had passed).  A Windows-level fault in our code never shows as
# that signal: it ends the process with its exception code.  So run such a
# program once more, on a freshly started wineserver, and take that result.
if [ $rc -eq 139 ] && [ -z "${KESTRIN_PREFIX:-}" ]; then
    echo "wine-run: wine itself crashed (SIGSEGV); running the program again" >&2
    (
        flock 8
        echo "$*" >>"$root/reruns.txt"
    ) 8>>"$root/reruns.lock"
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    run_once "$@"
    rc=$?
fi
[ $rc -eq 124 ] && echo "wine-run: ended after ${limit}s" >&2
exit $rc

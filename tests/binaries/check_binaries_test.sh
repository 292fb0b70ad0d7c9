#!/usr/bin/env bash
# Runs the binary check on one folder per case and compares its verdict and
# the reason it prints with what the case must give.
set -u
check=$1
root=$2
failures=0

# expect CASE STATUS TEXT: the check of CASE's folder exits with STATUS and
# prints a line holding TEXT.
expect() {
    local out status
    out=$("$check" "$root/$1" 2>&1)
    status=$?
    if [ "$status" -ne "$2" ]; then
        echo "FAIL $1: exit $status, expected $2"; echo "$out"; failures=$((failures + 1)); return
    fi
    if ! grep -qF -- "$3" <<< "$out"; then
        echo "FAIL $1: no line with \"$3\""; echo "$out"; failures=$((failures + 1)); return
    fi
    echo "ok   $1: $(grep -F -- "$3" <<< "$out" | head -1)"
}

expect plain           0 "loadable on Windows XP SP3"
expect srw_lookup      0 "loadable on Windows XP SP3"
expect srw_import      1 "imports KERNEL32.dll AcquireSRWLockExclusive, which Windows XP lacks"
expect msvcrt_s_import 1 "imports msvcrt.dll strcpy_s, which XP's msvcrt.dll lacks"
expect dwm_import      1 "from dwmapi.dll, a DLL that Windows XP lacks"
expect subsystem_6     1 "subsystem version 6.0 above 5.1"

# Every refused import is named, not only the first.
srw=$("$check" "$root/srw_import" 2>&1)
if ! grep -qF "ReleaseSRWLockExclusive" <<< "$srw"; then
    echo "FAIL srw_import: the second listed import is not named"; echo "$srw"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "all cases as expected"
exit $(( failures > 0 ))

#!/usr/bin/env bash
# tools/wine-run.sh with stand-ins for wine, wineboot, wineserver and Xvfb on
# the PATH: a program whose first run ends in SIGSEGV (139), as when Wine's
# loader crashes, is run once more, that run's result is the result, and the
# program is listed in reruns.txt for the run's summary; a program that fails
# of itself is run once and not listed.
set -u
wine_run=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/root"
cat >"$work/bin/wine" <<'STUB'
#!/usr/bin/env bash
# First run of "crashes-once.exe" dies as Wine's loader does; "fails.exe" exits 3.
echo "$*" >>"$STUB_CALLS"
case "$1" in
    *crashes-once.exe) [ -f "$STUB_CALLS.crashed" ] && exit 0; touch "$STUB_CALLS.crashed"; exit 139 ;;
    *fails.exe) exit 3 ;;
esac
exit 0
STUB
printf '#!/usr/bin/env bash\nmkdir -p "$WINEPREFIX"\n' >"$work/bin/wineboot"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/bin/wineserver"
printf '#!/usr/bin/env bash\necho 99 >&3\nexec sleep 30\n' >"$work/bin/Xvfb"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" STUB_CALLS="$work/calls" KESTRIN_WINE_ROOT="$work/root"
unset KESTRIN_PREFIX KESTRIN_SHARED_DISPLAY
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$wine_run" crashes-once.exe --gtest_filter=Some.case 2>"$work/err"
rc=$?
[ $rc -eq 0 ] || fail "the second run's result 0 expected, got $rc"
[ "$(grep -c crashes-once.exe "$work/calls")" -eq 2 ] || fail "crashes-once.exe not run exactly twice"
grep -qx "crashes-once.exe --gtest_filter=Some.case" "$work/root/reruns.txt" 2>/dev/null ||
    fail "the rerun is not listed in reruns.txt"

"$wine_run" fails.exe 2>>"$work/err"
rc=$?
[ $rc -eq 3 ] || fail "a program's own failure 3 expected, got $rc"
[ "$(grep -c fails.exe "$work/calls")" -eq 1 ] || fail "fails.exe run more than once"
grep -q fails.exe "$work/root/reruns.txt" && fail "a program's own failure is listed as a rerun"

[ $failures -eq 0 ] && echo "wine-run reruns: all as expected"
exit $(( failures > 0 ))

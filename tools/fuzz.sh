#!/usr/bin/env bash
# A long fuzz pass of one reader: inputs 0 to COUNT-1 of SEED, in one Wine
# process that loops over them, started again after the input that faulted or
# hung.  Every input that faulted, hung or broke a rule is written to FOLDER
# (default build/fuzz/findings) as READER-sSEED-iINDEX-KIND.bin, with a note.
#
#   tools/fuzz.sh READER SEED COUNT [FOLDER]
#
# Readers of build/fuzz/kestrin_fuzz_engine.exe: prefs devicetable arrival
# report sdk; of build/fuzz/kestrin_fuzz_files.exe: settings factory macro
# macrowalk export setupconvert setupmerge devicetable-wide; of
# build/fuzz/kestrin_fuzz_sonar.exe: sonarstate sonarconfig.  The build must
# have been made (tools/build.sh).
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTRIN_BUILD_DIR:-$src/build}
if [ $# -lt 3 ]; then
    sed -n '2,14p' "$0"
    exit 2
fi
reader=$1 seed=$2 count=$3
out=${4:-$build/fuzz/findings}
mkdir -p "$out"
out=$(cd "$out" && pwd)
case "$reader" in
    settings|factory|macro|macrowalk|export|setupconvert|setupmerge|devicetable-wide)
        program=kestrin_fuzz_files.exe ;;
    sonarstate|sonarconfig) program=kestrin_fuzz_sonar.exe ;;
    *) program=kestrin_fuzz_engine.exe ;;
esac
export KESTRIN_WINE_ROOT=${KESTRIN_WINE_ROOT:-$build/wine}
unset KESTRIN_RUN_TIMEOUT

first=0 runs=0 fed=0 broken=0 faults=0
status=0
while [ "$first" -lt "$count" ]; do
    runs=$((runs + 1))
    # The run's own lines also go to a log beside the findings, as they come.
    log=$("$src/tools/wine-run.sh" "$build/fuzz/$program" --reader "$reader" --seed "$seed" \
          --first "$first" --count $((count - first)) --out "Z:$out" 2>&1 \
          | tee -a "$out/$reader-s$seed.log"; exit "${PIPESTATUS[0]}")
    rc=$?
    printf '%s\n' "$log" | grep '^fuzz ' | tail -8
    stop=$(printf '%s\n' "$log" | sed -n 's/^fuzz .*: \(FAULT\|HANG\) AT \([0-9]*\).*/\2/p' | tail -1)
    done_line=$(printf '%s\n' "$log" | grep "^fuzz $reader: seed" | tail -1)
    if [ -n "$done_line" ]; then
        n=$(printf '%s\n' "$done_line" | sed -n 's/.*(\([0-9]*\)), accepted.*/\1/p')
        b=$(printf '%s\n' "$done_line" | sed -n 's/.*broke a rule \([0-9]*\),.*/\1/p')
        fed=$((fed + ${n:-0})) broken=$((broken + ${b:-0}))
        [ "$rc" -ne 0 ] && status=1
        break
    fi
    if [ -z "$stop" ]; then
        echo "fuzz.sh: $program ended with $rc and said nothing of where; stopping" >&2
        status=1
        break
    fi
    faults=$((faults + 1)) status=1
    fed=$((fed + stop - first + 1))
    first=$((stop + 1))
done
echo "fuzz.sh $reader: seed $seed, $fed of $count inputs fed in $runs runs, $faults faulted or hung, $broken broke a rule; findings in $out"
exit $status

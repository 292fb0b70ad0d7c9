#!/usr/bin/env bash
# Every shipped binary must be a 32-bit PE for Intel 80386 that imports no
# mingw runtime DLL (libstdc++, libgcc, libwinpthread).
set -eu
dir=$1
status=0
shopt -s nullglob
files=("$dir"/*.exe "$dir"/*.dll "$dir"/*.cpl)
for f in "${files[@]}"; do
    desc=$(file -b "$f")
    case "$desc" in
        PE32\ executable*Intel\ 80386*) ;;
        *) echo "not a 32-bit PE for Intel 80386: $f ($desc)"; status=1 ;;
    esac
    if i686-w64-mingw32-objdump -p "$f" | grep -i 'DLL Name' | grep -qiE 'libstdc|libgcc|libwinpthread'; then
        echo "imports a mingw runtime DLL: $f"; status=1
    fi
done
[ ${#files[@]} -gt 0 ] || { echo "no binaries in $dir"; status=1; }
[ $status -eq 0 ] && echo "binaries: ${#files[@]} checked, all PE32 i386, no mingw runtime imports"
exit $status

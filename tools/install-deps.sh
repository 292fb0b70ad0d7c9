#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine (as root), once:
# later calls find everything present and return at once.
set -eu
need=(wine wine32:i386 wine64 mingw-w64 mingw-w64-tools xvfb xauth cmake googletest libwine-dev file)
missing=()
for p in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

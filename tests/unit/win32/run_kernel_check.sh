#!/usr/bin/env bash
# Runs the 32-bit kernel check under wine in the prefix the wine scenarios made.
# usage: run_kernel_check.sh PREFIX EXE
set -uo pipefail
prefix=$1
exe=$2
command -v wine >/dev/null || { echo "FAIL wine is missing (scripts/setup installs it)"; exit 1; }
[ -f "$prefix/system.reg" ] || { echo "FAIL no wine prefix at $prefix"; exit 1; }
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
timeout -k 5 100 wine "$exe"
rc=$?
wineserver -k 2>/dev/null
exit $rc

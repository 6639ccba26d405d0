#!/usr/bin/env bash
# Runs one scenario of pellora-winhost under wine on a virtual X display, in a folder of its
# own holding copies of the host, the module and the stand-in decoder.
# usage: run_scenario.sh BUILD_DIR PREFIX WORK_DIR SCENARIO
set -uo pipefail
build=$1
prefix=$2
work=$3
scenario=$4
for tool in wine wineserver xvfb-run; do
    command -v "$tool" >/dev/null || { echo "FAIL $tool is missing (scripts/setup installs it)"; exit 1; }
done
[ -f "$prefix/system.reg" ] || { echo "FAIL no wine prefix at $prefix"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cp "$build/pellora-winhost.exe" "$build/pellora.auf" "$work/" || exit 1
[ ! -f "$build/faad.EXE" ] || cp "$build/faad.EXE" "$work/" || exit 1
cd "$work" || exit 1
export WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    timeout -k 5 90 wine ./pellora-winhost.exe "$1"
    rc=$?
    wineserver -k 2>/dev/null
    exit $rc' sh "$scenario"
rc=$?
# Screenshots stay beside the scenario folders, where a person finds them.
for png in *.png; do
    [ ! -f "$png" ] || cp "$png" "$work/../$png"
done
exit $rc

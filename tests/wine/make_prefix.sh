#!/usr/bin/env bash
# Creates a fresh 32-bit wine prefix for the scenarios. Missing wine, Xvfb or the Japanese
# locale is a failure: scripts/setup installs them.
# usage: make_prefix.sh PREFIX
set -euo pipefail
prefix=$1
for tool in wine wineboot wineserver xvfb-run; do
    command -v "$tool" >/dev/null || { echo "FAIL $tool is missing (scripts/setup installs it)"; exit 1; }
done
locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' ||
    { echo "FAIL locale ja_JP.UTF-8 is missing (scripts/setup makes it)"; exit 1; }
rm -rf "$prefix"
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all LC_ALL=ja_JP.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="
# No window manager runs on the virtual display: wine places and frames the windows itself
# (otherwise hiding a window waits two seconds for a manager that never answers).
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    wineboot -i &&
    wine reg add "HKCU\Software\Wine\X11 Driver" /v Managed /d N /f >/dev/null &&
    wineserver -w'
[ -f "$prefix/system.reg" ] || { echo "FAIL wineboot made no prefix"; exit 1; }
echo "ok   wine prefix ready"

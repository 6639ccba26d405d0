#!/usr/bin/env bash
# Checks the module image: a PE32 i386 DLL exporting GetFilterTable and GetFilterTableYUY2
# undecorated at one address, importing only Windows system DLLs.
# usage: check_dll.sh OBJDUMP DLL
set -euo pipefail
objdump=$1
dll=$2
dump=$("$objdump" -p "$dll")
status=0
fail() { echo "FAIL $*"; status=1; }
ok() { echo "ok   $*"; }

grep -q 'file format pei-i386' <<<"$dump" && ok "pei-i386" || fail "not a pei-i386 image"
grep -Eq '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)' <<<"$dump" && ok "PE32" || fail "not PE32"
sed -n '/^Characteristics/,/^$/p' <<<"$dump" | grep -qx $'\tDLL' && ok "DLL" || fail "not a DLL"

# Export names and their address table entries.
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
        sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p' | sort | tr '\n' ' ')
[ "$names" = "GetFilterTable GetFilterTableYUY2 " ] && ok "exports: $names" ||
    fail "exports are '$names', want GetFilterTable GetFilterTableYUY2"
addresses=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump" |
            awk '/Export RVA/ {print $(NF-2)}' | sort -u | wc -l)
[ "$addresses" = 1 ] && ok "both exports are one entry" || fail "exports at $addresses addresses"

system_dlls=' kernel32.dll user32.dll gdi32.dll comctl32.dll shell32.dll shlwapi.dll msvcrt.dll advapi32.dll '
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
[ -n "$imports" ] || fail "no imports found"
for name in $imports; do
    case "$system_dlls" in
    *" $name "*) ok "imports $name" ;;
    *) fail "imports $name, not a Windows system DLL" ;;
    esac
done
exit $status

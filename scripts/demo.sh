#!/usr/bin/env bash
# Runs vorsel.exe once on a sample machine in a throwaway Wine prefix and shows what it saw and
# what it did, then what vorsel-check.exe (the one beside EXE) says of it.
# usage: demo.sh [office64|office32on64|office32|c2r64] [EXE]
#   office64:     64-bit Windows with a 64-bit Office 16.0, whose keys are in the 64-bit registry
#                 view only; mail monitoring installed, anti-spam not
#   office32on64: 64-bit Windows with a 32-bit Office 16.0, its keys in the 32-bit view; both
#                 components installed
#   office32:     32-bit Windows, Office 16.0 with 32-bit Outlook, both components installed
#   c2r64:        64-bit Windows with a 64-bit Click-to-Run Office 16.0 that keeps no Bitness in
#                 either view, only its Platform x64; both components installed
# The product's profiles are always in the 32-bit view, where a 32-bit installer writes them.
set -euo pipefail
cd "$(dirname "$0")/.."

machine=${1:-office64}
exe=$(realpath "${2:-build/mingw32/vorsel.exe}")
check=$(dirname "$exe")/vorsel-check.exe
[ -f "$check" ] || { echo "no check program beside $exe: $check" >&2; exit 2; }
plugins=build/windows-suite/test/windows/plugins
platform=
case $machine in
office64) arch=win64 bitness=x64 office_view=64 mail=1 antispam= ;;
office32on64) arch=win64 bitness=x86 office_view=32 mail=1 antispam=1 ;;
office32) arch=win32 bitness=x86 office_view=32 mail=1 antispam=1 ;;
c2r64) arch=win64 bitness= office_view=64 platform=x64 mail=1 antispam=1 ;;
*) echo "no sample machine '$machine': office64, office32on64, office32 or c2r64" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/vorsel-demo.XXXXXX")
. scripts/wine-prefix.sh
trap 'end_prefixes; rm -rf "$work"' EXIT

echo "Preparing a $arch Wine prefix for the sample machine '$machine'..."
new_prefix "$arch" prefix || exit 1
hklm='HKLM\SOFTWARE'
profiles="$hklm\\TolvenmarkLab\\protected\\Ostrand80\\profiles"
# Office's keys go in its own view; the profiles where 32-bit programs look, as the product writes them.
office="$hklm\\Microsoft\\Office"
if [ -n "$bitness" ]; then
    wine_to "$work/reg.log" reg add "$office\\16.0\\Outlook" /v Bitness /d "$bitness" /reg:$office_view /f
else
    wine_to "$work/reg.log" reg add "$office\\16.0\\Outlook" /reg:$office_view /f
fi
if [ -n "$platform" ]; then
    wine_to "$work/reg.log" reg add "$office\\ClickToRun\\Configuration" /v Platform /d "$platform" /reg:64 /f
fi
wine_to "$work/reg.log" reg add "$profiles\\Mail_Monitoring" /v installed /t REG_DWORD /d "$mail" /reg:32 /f
if [ -n "$antispam" ]; then
    wine_to "$work/reg.log" reg add "$profiles\\Anti_Spam" /v installed /t REG_DWORD /d "$antispam" /reg:32 /f
fi

folder=$WINEPREFIX/drive_c/Sample
mkdir -p "$folder/x64" "$WINEPREFIX/drive_c/windows/addins"
cp "$plugins/pelk.dll" "$plugins/pelkas.dll" "$exe" "$check" "$folder/"
cp "$plugins/x64/pelk.dll" "$plugins/x64/pelkas.dll" "$folder/x64/"
[ "$(basename "$exe")" = vorsel.exe ] || mv "$folder/$(basename "$exe")" "$folder/vorsel.exe"
addin=$WINEPREFIX/drive_c/windows/addins/pelk.ecf
echo "sample add-in" >"$addin"

query() { # key value [view] -> data, or a note that it is absent
    if wine_to "$work/q.log" reg query "$1" /v "$2" /reg:"${3:-32}" && grep -q REG_ "$work/q.log"; then
        awk -v v="$2" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print; exit }' "$work/q.log" | tr -d '\r'
    else
        echo "(absent)"
    fi
}
views=(32)
[ "$arch" = win32 ] || views=(32 64)
present() { [ -e "$1" ] && echo "present" || echo "gone"; }

echo
echo "The machine before ($arch):"
for view in "${views[@]}"; do
    printf '  %-44s %s\n' "Office 16.0 Outlook \"Bitness\", $view-bit view" \
        "$(query "$office\\16.0\\Outlook" Bitness "$view")"
done
if [ "$arch" = win64 ]; then
    printf '  %-44s %s\n' "Click-to-Run \"Platform\", 64-bit view" \
        "$(query "$office\\ClickToRun\\Configuration" Platform 64)"
fi
printf '  %-44s %s\n' "Mail_Monitoring \"installed\"" "$(query "$profiles\\Mail_Monitoring" installed)"
printf '  %-44s %s\n' "Anti_Spam \"installed\"" "$(query "$profiles\\Anti_Spam" installed)"
printf '  %-44s %s\n' "C:\\windows\\addins\\pelk.ecf" "$(present "$addin")"

echo
echo "Running C:\\Sample\\vorsel.exe in C:\\Sample, elevated as an installer runs it, with its run record on (VORSEL_LOG)..."
status=0
(cd "$folder" && VORSEL_LOG='C:\Sample\vorsel.log' wine_elevated_to "$work/output.txt" 'C:\Sample\vorsel.exe') || status=$?
# What the program printed, apart from what the regsvr32 it ran printed on the handles it
# inherited: Wine 10's regsvr32 says "regsvr32: Successfully registered DLL '.\pelk.dll'" and
# the like, where Windows' regsvr32 /s prints nothing.
awk '/^regsvr32: .*'"'"'\.\\(x64\\)?pelk(as)?\.dll'"'"'/ { print > "/dev/stderr"; next } { print }' \
    "$work/output.txt" >"$work/own.txt" 2>"$work/regsvr32.txt"

echo
echo "What happened (from the sample plug-ins' own record):"
printf '  %-8s %-11s %-7s %s\n' plug-in action build "command line seen by the plug-in"
if [ -f "$folder/calls.log" ]; then
    tr -d '\r' <"$folder/calls.log" | while IFS= read -r line; do
        read -r name bits action _ <<<"$line"
        printf '  %-8s %-11s %-7s %s\n' "$name" "$action" "$bits-bit" "${line##*| }"
    done
else
    echo "  (no plug-in was called)"
fi
printf '  %-44s %s\n' "C:\\windows\\addins\\pelk.ecf" "$(present "$addin")"
for view in "${views[@]}"; do
    for plugin in pelk pelkas; do
        printf '  %-44s %s\n' "$plugin registered, $view-bit view" \
            "$(query "$hklm\\TolvenmarkLab\\TestPlugins\\$plugin" Server "$view")"
    done
done
answer=$(tr -d '\r' <"$folder/vorsel.log" 2>/dev/null | sed -n 's/^outlook 64-bit //p')
printf '  %-44s %s\n' "Outlook 64-bit, and what answered" "${answer:-(no record)}"
printf '  %-44s %s\n' "exit code" "$status"
printf '  %-44s %s\n' "output of the program" "$([ -s "$work/own.txt" ] && echo "$(wc -c <"$work/own.txt") bytes" || echo none)"
printf '  %-44s %s\n' "output of Wine's regsvr32 (Windows': none)" \
    "$([ -s "$work/regsvr32.txt" ] && echo "$(wc -l <"$work/regsvr32.txt") lines" || echo none)"

echo
echo "The run record (C:\\Sample\\vorsel.log):"
if [ -f "$folder/vorsel.log" ]; then
    tr -d '\r' <"$folder/vorsel.log" | sed 's/^/  /'
else
    echo "  (none written)"
fi

echo
echo "What the check says (C:\\Sample\\vorsel-check.exe \"C:\\Sample\\vorsel.log\", as a fleet tool asks it):"
code=0
wine_to "$work/check.txt" 'C:\Sample\vorsel-check.exe' 'C:\Sample\vorsel.log' || code=$?
tr -d '\r' <"$work/check.txt" | sed 's/^/  /'
printf '  %-44s %s\n' "exit code" "$code (0: in step, 1: not in step, 2: not installed, 3: cannot tell)"

#!/usr/bin/env bash
# Runs the suite kit (make kit) under Wine as a Windows administrator runs it: in a fresh 32-bit
# Windows prefix and a fresh 64-bit one (where the program is a WoW64 process), each with the
# stand-in for a junction that Wine cannot make, `run-suite.cmd /throwaway` through Wine's cmd
# started with the full token (elevated.exe, as "Run as administrator"), and nothing else; then
# the record's cases in a 64-bit prefix in code page 932 and a 32-bit one in 936. Then nothing
# of the suite's may be left in the registry or in the folders it touches.
# usage: wine-test.sh KIT [RESULTS]   (VORSEL_SUITE_FILTER=PATTERN: GoogleTest's filter;
#        VORSEL_CODE_PAGE_RUNS=no: the 1252 runs only)
# Its first and last lines name the file judged, its SHA-256 and its Authenticode signature, as
# the kit recorded them. Prints, for each prefix, a closing line "N passed, N failed, N skipped";
# exits non-zero if a case failed or the suite left something behind. RESULTS keeps each
# prefix's results folder.
set -uo pipefail
cd "$(dirname "$0")/.."
# An X server for every Wine process here, started before the first: Inno Setup's Setup makes its
# (hidden) wizard even when silent, and fails without one; a wineserver started without a
# display keeps none for the processes that follow.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a -s "-nolisten tcp" "$PWD/scripts/$(basename "$0")" "$@"
fi

kit=$(realpath "${1:?usage: wine-test.sh KIT [RESULTS]}")
[ -f "$kit/run-suite.cmd" ] || { echo "no kit in $kit: make kit" >&2; exit 2; }
record() { sed -n "s/^$1 //p" "$kit/judged.txt" | tr -d '\r'; }
judged="judging $(record file), sha256 $(record sha256), $(record signature)"
echo "$judged"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorsel-wine.XXXXXX")
. scripts/wine-prefix.sh
keep=${2:-}
trap 'echo "$judged"; end_prefixes; rm -rf "$work"' EXIT

# What of the suite's a prefix holds: registry lines (both views: the 64-bit export holds
# Wow6432Node) that name Office, the product, its plug-ins or its sample installers, and the
# files and folders the cases make.
traces() {
    local registry=$WINEPREFIX-registry.txt
    reg_export >"$registry" || echo "registry export failed"
    awk '
        /^\[/ { key = $0; next }
        tolower($0) ~ /tolvenmarklab|ostrand|pelk|vorsel/ || tolower(key) ~ /tolvenmarklab|microsoft\\office|ostrand/ {
            print key " " $0 }' "$registry" | sort -u
    (cd "$WINEPREFIX/drive_c" && find . users/*/[Tt]emp users/*/[Tt]emp/"Long temporary folder" windows "Program Files" \
        "Program Files (x86)" -maxdepth 1 \
        \( -iname 'vorsel*' -o -iname 'addins' -o -iname 'Ostrand*' \) 2>/dev/null | sort)
}

# The names of the cases that both VORSEL_SUITE_FILTER and the glob $1 name, joined by ":" as a
# filter; in the current prefix. Fails when the suite cannot list them.
code_page_cases() {
    local listing=$work/list-$BASHPID.txt line group= names=()
    wine_to "$listing" "$kit/suite/windows_tests.exe" --gtest_list_tests "--gtest_filter=$VORSEL_SUITE_FILTER" ||
        return 1
    while IFS= read -r line; do
        line=${line%%#*}
        line=${line%"${line##*[! ]}"}
        case $line in
        "") ;;
        "  "*) [[ "$group${line#  }" == $1 ]] && names+=("$group${line#  }") ;;
        *.) group=$line ;;
        esac
    done < <(tr -d '\r' <"$listing")
    (IFS=:; echo "${names[*]}")
}

# One prefix's whole run; its report on standard output, exit code 1 when a case failed or the
# suite left something behind. run_prefix NAME ARCH [LOCALE FILTER]: in a Linux locale that gives
# the prefix another ANSI code page, and with its own filter.
run_prefix() {
    local name=$1 arch=$2 locale=${3:-} filter=${4:-${VORSEL_SUITE_FILTER:-}}
    local results=$work/$1-results code summary counts passed failed skipped
    if [ -n "$locale" ]; then
        # Wine takes the ANSI code page from the locale each program starts in.
        export LOCPATH=$PWD/build/locale
        export LC_ALL=$locale 2>/dev/null # bash itself need not take it
    fi
    new_prefix "$arch" "$name" || return 1
    traces >"$work/$name-before.txt"
    echo "== $name: $(record file)"
    if [ -n "$locale" ] && [ -n "${VORSEL_SUITE_FILTER:-}" ]; then
        # A code-page run of a filtered suite: its own cases that the filter also names, as the
        # suite lists them (GoogleTest's filter cannot say "both").
        filter=$(code_page_cases "$filter") || { echo "$name: the suite listed no cases"; return 1; }
        if [ -z "$filter" ]; then
            echo "$name: no case of this run matches the filter ${VORSEL_SUITE_FILTER}"
            echo "$name: 0 passed, 0 failed, 0 skipped"
            wineserver -k 2>/dev/null
            return 0
        fi
    fi
    # The 64-bit prefix runs with TEMP and TMP in their 8.3 short form, as on hosted runners and for
    # any account with a long name: the cases must compare paths by what they name. The 32-bit one
    # runs with them below a link, as on a Remote Desktop server whose profile disks are mounted
    # at C:\Users\<user>: the program rightly refuses a record below a reparse point, so no case
    # may put one in TEMP. So do the code-page runs: Wine's dir /x, which the short form is read
    # from, may speak the locale's language.
    # Either way a wrapper sets both and says what TEMP became, then runs the kit's script.
    local start temp setting want what
    start=$(windows_path "$kit/run-suite.cmd")
    if [ "$arch" = win32 ] || [ -n "$locale" ]; then
        ln -s "$WINEPREFIX/drive_c/users" "$WINEPREFIX/drive_c/Linked users"
        setting=('set "TEMP=%TEMP:C:\users\=C:\Linked users\%"')
        want='C:\\Linked users\\*' # a pattern: \\ is one backslash
        what='below a link'
    else
        # Windows's cmd gives a short form as %~sI (for /?); Wine's gives the long one there, so the
        # short name is read from dir /x (date, time, AM or PM, <DIR>, short name, name).
        setting=('mkdir "%TEMP%\Long temporary folder" 2>nul'
            "for /f \"tokens=5\" %%S in ('dir /x /ad \"%TEMP%\" ^| find \"Long temporary folder\"') do set \"short=%%S\""
            'set "TEMP=%TEMP%\%short%"')
        want='*~*'
        what='in 8.3 short form'
    fi
    printf '%s\r\n' '@echo off' "${setting[@]}" 'set "TMP=%TEMP%"' 'echo TEMP %TEMP%' "call \"$start\" %*" \
        >"$WINEPREFIX/drive_c/temp-wrapper.cmd"
    wine_elevated_to "$work/$name-cmd.log" cmd /c 'C:\temp-wrapper.cmd' /throwaway \
        ${filter:+/filter "$filter"} "$(windows_path "$results")"
    code=$?
    temp=$(tr -d '\r' <"$work/$name-cmd.log" | sed -n 's/^TEMP //p')
    if [[ "$temp" == $want ]]; then
        echo "TEMP and TMP $what: $temp"
    else
        echo "$name: TEMP is not $what ($temp): the run proves nothing of it"
        code=1
    fi
    summary=$results/summary.txt
    if [ ! -f "$summary" ]; then
        echo "$name: the suite wrote no summary (exit code $code):"
        tail -n 40 "$work/$name-cmd.log" "$results/output.txt" 2>/dev/null
    fi
    local text second machine=x86
    text=$(tr -d '\r' <"$summary" 2>/dev/null)
    # Its second line names the machine Windows runs on, as Wine's 32-bit and 64-bit Windows are.
    [ "$arch" = win32 ] || machine=x64
    second=$(sed -n 2p <<<"$text")
    if [ -f "$summary" ] && [[ "$second" != *" Windows, machine $machine, elevated "* ]]; then
        echo "$name: the summary's second line does not name the machine $machine: $second"
        code=1
    fi
    # And the ANSI code page the cases ran in: a run in a locale that Wine did not take proves
    # nothing of the code page it was for.
    local page=${name##*-}
    if [ -z "$locale" ]; then
        echo "code page ${second##*, code page }"
    elif [ -f "$summary" ] && [[ "$second" != *", code page $page" ]]; then
        echo "$name: the summary's second line does not name the code page $page: $second"
        code=1
    else
        echo "code page $page ($locale)"
    fi
    grep -E '^(cases|failed|removed|left behind|refused|no case)' <<<"$text" || true
    # The skipped cases, counted by their reason.
    sed -n 's/^skipped [^:]*: //p' <<<"$text" | sort | uniq -c |
        sed 's/^ *\([0-9]*\) /skipped \1: /' || true
    # Each failed case's output, from GoogleTest's own.
    tr -d '\r' <"$results/output.txt" 2>/dev/null | awk '
        /^\[ RUN      \]/ { block = $0; next }
        /^\[       OK \]|^\[  SKIPPED \]/ { block = ""; next }
        /^\[  FAILED  \]/ { if (block != "") print block "\n" $0; block = ""; next }
        block != "" { block = block "\n" $0 }' | head -n 400

    counts=$(python3 - "$results/junit.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
passed = failed = skipped = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.find("failure") is not None:
        failed += 1
    elif case.find("skipped") is not None or case.get("result") == "skipped" or case.get("status") == "notrun":
        skipped += 1
    else:
        passed += 1
print(passed, failed, skipped)
PY
) || counts="0 1 0"
    read -r passed failed skipped <<<"$counts"
    [ "$code" -eq 0 ] || [ "$failed" -gt 0 ] || failed=$((failed + 1)) # a refusal, or no case ran

    traces >"$work/$name-after.txt"
    if ! diff "$work/$name-before.txt" "$work/$name-after.txt" >"$work/$name-left.txt"; then
        echo "$name: the suite left this behind in the prefix:"
        grep '^>' "$work/$name-left.txt" | head -n 40
        failed=$((failed + 1))
    fi
    echo "$name: $passed passed, $failed failed, $skipped skipped"
    [ -z "$keep" ] || { mkdir -p "$keep" && cp -r "$results" "$keep/$name"; }
    wineserver -k 2>/dev/null
    [ "$failed" -eq 0 ]
}

# The runs, two at a time: each is one suite process, mostly waiting on its own children, and a
# run starts as soon as one ends. The whole suite runs in a 32-bit and a 64-bit Windows in
# Western code page 1252; the record's cases again in a 64-bit one in Japanese code page 932 and
# a 32-bit one in Chinese code page 936, where many characters' second byte is "\" or "|".
# A filter given narrows every run alike: the code-page runs take the record's cases it names.
# VORSEL_CODE_PAGE_RUNS=no leaves them out, for a run that judges other bytes than the names.
runs=("win32 win32 - -" "win64 win64 - -")
if [ "${VORSEL_CODE_PAGE_RUNS:-yes}" = no ]; then
    echo "the code-page runs are left out: VORSEL_CODE_PAGE_RUNS=no"
else
    runs+=("win64-932 win64 ja_JP.UTF-8 Program.*Record*" "win32-936 win32 zh_CN.UTF-8 Program.*Record*")
fi
# The runs' prefixes, for the exit trap: each run adds its own in a shell of its own.
prefixes=()
for run in "${runs[@]}"; do prefixes+=("$work/${run%% *}"); done
status=0
running=0
for run in "${runs[@]}"; do
    if [ $running -eq 2 ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
    read -r name arch locale filter <<<"$run"
    [ "$locale" != - ] || locale=
    [ "$filter" != - ] || filter=
    run_prefix "$name" "$arch" "$locale" "$filter" >"$work/$name-report.txt" 2>&1 &
    running=$((running + 1))
done
while [ $running -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
# The reports in the runs' order, whichever ended first.
for run in "${runs[@]}"; do cat "$work/${run%% *}-report.txt"; done
exit $status

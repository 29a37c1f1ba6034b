#!/usr/bin/env bash
# Runs the Windows suite under Wine against one build of vorsel.exe, in a fresh 32-bit Windows
# prefix and a fresh 64-bit Windows prefix (where the program is a WoW64 process).
# usage: wine-test.sh EXE [BUILD_DIR]   (VORSEL_SUITE_FILTER=regex runs only the cases it matches)
# Its first and last lines name the file judged, its SHA-256 and its Authenticode signature
# (none, or whether it verifies; SIGN_CAFILE names trust anchors for that). Prints, for each
# prefix, a closing line "N passed, N failed"; exits non-zero if a case failed.
set -uo pipefail
cd "$(dirname "$0")/.."

exe=$(realpath "${1:?usage: wine-test.sh EXE [BUILD_DIR]}")
build=${2:-build/windows-suite}
[ -f "$exe" ] || { echo "no such program: $exe" >&2; exit 2; }
[ -d "$build/test/windows/plugins" ] || { echo "no Windows suite in $build: make suite" >&2; exit 2; }

export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or HTML, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix is made for this run; the suite may clear whatever it finds there.
export VORSEL_SUITE_OWNS_MACHINE=1 VORSEL_WINE_SUITE=1
# Wine maps the Linux root to drive Z:.
export VORSEL_EXE="Z:${exe//\//\\}"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorsel-wine.XXXXXX")

judged() {
    local signature
    if osslsigncode verify -in "$exe" ${SIGN_CAFILE:+-CAfile "$SIGN_CAFILE"} >"$work/verify.log" 2>&1; then
        signature="signed, the signature verifies"
    elif grep -q "No signature found" "$work/verify.log"; then
        signature="not signed"
    else
        signature="signed, the signature does not verify ($(grep -m1 -iE 'error|fail' "$work/verify.log" | tr -d '\r'))"
    fi
    echo "judging $exe, sha256 $(sha256sum "$exe" | cut -d' ' -f1), $signature"
}
judged
prefixes=()
cleanup() {
    local prefix
    for prefix in "${prefixes[@]}"; do
        WINEPREFIX=$prefix wineserver -k 2>/dev/null
        WINEPREFIX=$prefix wineserver -w 2>/dev/null
    done
    rm -rf "$work"
}
trap 'judged; cleanup' EXIT

# The sample installers, shipping this build of the program with the test plug-ins.
payload=$work/payload
mkdir -p "$payload" "$work/installers"
cp -r "$build/test/windows/plugins/." "$payload/"
cp "$exe" "$payload/vorsel.exe"
if examples/nsis/build.sh "$payload" "$work/installers/sample-setup.exe" >"$work/installers.log" 2>&1 &&
    examples/msi/build.sh "$payload" "$work/installers/sample.msi" >>"$work/installers.log" 2>&1 &&
    examples/msi/build.sh "$payload" "$work/installers/sample-wrong.msi" wrong >>"$work/installers.log" 2>&1 &&
    cp examples/nsis/uninstall-silently.cmd examples/scripts/run-vorsel.cmd "$work/installers/"; then
    export VORSEL_INSTALLERS="Z:${work//\//\\}\\installers"
else
    echo "the sample installers did not build:" >&2
    cat "$work/installers.log" >&2
    exit 1
fi

status=0
for arch in win32 win64; do
    export WINEARCH=$arch WINEPREFIX=$work/$arch
    prefixes+=("$WINEPREFIX")
    # One server for the whole run, started apart from any pipe, so that each case is a quick
    # client and no Wine process holds CTest's output open.
    mkdir -p "$WINEPREFIX"
    wineserver -p >"$work/$arch-server.log" 2>&1 </dev/null
    if ! wineboot -i >"$work/$arch-boot.log" 2>&1 </dev/null; then
        echo "$arch: the prefix did not boot" >&2
        cat "$work/$arch-boot.log" >&2
        status=1
        continue
    fi
    # Wine cannot make a junction (FSCTL_SET_REPARSE_POINT is not supported), but shows a Unix
    # symbolic link inside the prefix as one: a folder link to the Windows folder.
    ln -sfn "$WINEPREFIX/drive_c/windows" "$WINEPREFIX/drive_c/vorsel-junction"
    export VORSEL_JUNCTION='C:\vorsel-junction'
    echo "== $arch: $exe"
    ctest --test-dir "$build" -L wine ${VORSEL_SUITE_FILTER:+-R "$VORSEL_SUITE_FILTER"} --output-on-failure --output-junit "$work/$arch.xml" \
        >"$work/$arch.log" 2>&1 </dev/null
    grep -E 'tests passed|Errors while' "$work/$arch.log" || true
    # Cases that failed or were skipped, with their output.
    awk '/^ *[0-9]+\/[0-9]+ Test .*\*\*\*(Failed|Exception|Timeout)/ { show = 1 } /\*\*\*Skipped/ { print; show = 0; next } /^ *[0-9]+\/[0-9]+ Test .* Passed/ { show = 0 } show' \
        "$work/$arch.log" | head -n 400
    counts=$(python3 - "$work/$arch.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
passed = failed = skipped = 0
for case in cases:
    state = case.get("status")
    if state == "run":
        passed += 1
    elif state in ("notrun", "disabled"):
        skipped += 1
    else:
        failed += 1
print(passed, failed, skipped)
PY
) || counts="0 1 0"
    read -r passed failed skipped <<<"$counts"
    [ "$passed" -gt 0 ] || failed=$((failed + 1))
    echo "$arch: $passed passed, $failed failed, $skipped skipped"
    [ "$failed" -eq 0 ] || status=1
    WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null
done
exit $status

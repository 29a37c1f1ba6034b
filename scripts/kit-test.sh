#!/usr/bin/env bash
# Tests of the suite kit itself, under Wine, beyond the full run that wine-test.sh makes:
# - unpacked from its zip into a folder with blanks and brackets, it needs nothing else;
# - on a machine that matters (Office and product keys of its own, in both views, and an add-in
#   file), a run without /throwaway skips the cases that would change them, says so, and leaves
#   every one of those keys and values as it was;
# - started without elevation, it refuses before any case, says why and changes nothing (where
#   Wine starts programs unelevated, as Wine 10 does; Wine 8 starts everything elevated); so does
#   the sample run-vorsel.cmd, before it runs the program;
# - a filter that selects no case fails the run;
# - a planted fault in the program fails the run with a non-zero exit code and names the case;
# - make-sandbox.cmd writes a Windows Sandbox configuration that maps the kit read-only and the
#   results read-write and runs the suite, as /throwaway, at logon.
# usage: kit-test.sh KIT_ZIP
set -uo pipefail
cd "$(dirname "$0")/.."
# An X server for every Wine process here, started before the first: Inno Setup's Setup makes its
# (hidden) wizard even when silent, and fails without one; a wineserver started without a
# display keeps none for the processes that follow.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a -s "-nolisten tcp" "$PWD/scripts/$(basename "$0")" "$@"
fi

zip=$(realpath "${1:?usage: kit-test.sh KIT_ZIP}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorsel-kit-test.XXXXXX")
. scripts/wine-prefix.sh
trap 'end_prefixes; rm -rf "$work"' EXIT
passed=0
failed=0
ok() { passed=$((passed + 1)); }
bad() { echo "FAIL: $*"; failed=$((failed + 1)); }
check() { # WHAT COMMAND...
    local what=$1
    shift
    if "$@"; then ok; else bad "$what"; fi
}

unpack() { python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$1"; }
# A results folder's summary, without its CRs.
summary_in() { tr -d '\r' <"$1/summary.txt" 2>/dev/null; }

new_prefix win64 machine || exit 1
folder="vorsel kit (x86)"
mkdir -p "$WINEPREFIX/drive_c/$folder"
unpack "$WINEPREFIX/drive_c/$folder"
kit="C:\\$folder\\vorsel-kit"
summary() { summary_in "$WINEPREFIX/drive_c/$folder/$1"; }
# As a user runs it, from a prompt in the kit's folder: cmd /c cannot take a path to a batch file
# that holds blanks and brackets. The exit code is the suite's. The suite runs from an
# administrator's prompt (wine_elevated_to), but for the case that shows what happens without.
in_kit() { (cd "$WINEPREFIX/drive_c/$folder/vorsel-kit" && "$@"); }
run_suite() { # RESULTS ARGUMENTS...
    local results=$1
    shift
    in_kit wine_elevated_to "$work/$results.log" cmd /c run-suite.cmd "$@" "C:\\$folder\\$results"
}

# A machine that matters: Office in both views, the product's profiles, an add-in file.
hklm='HKLM\SOFTWARE'
plant() { wine_to "$work/plant.log" reg add "$@" /f || bad "cannot plant: reg add $*"; }
plant "$hklm\\Microsoft\\Office\\16.0\\Outlook" /v Bitness /d x64 /reg:64
plant "$hklm\\Microsoft\\Office\\16.0\\Common\\InstallRoot" /v Path /d 'C:\Program Files\Microsoft Office' /reg:64
plant "$hklm\\Microsoft\\Office\\ClickToRun\\Configuration" /v Platform /d x64 /reg:64
plant "$hklm\\Microsoft\\Office\\15.0\\Outlook" /v Bitness /d x86 /reg:32
plant "$hklm\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\Mail_Monitoring" /v installed /t REG_DWORD /d 1 /reg:32
plant "$hklm\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\Anti_Spam" /v installed /t REG_DWORD /d 0 /reg:64
mkdir -p "$WINEPREFIX/drive_c/windows/addins"
echo "the product's own add-in" >"$WINEPREFIX/drive_c/windows/addins/pelk.ecf"
# Every line under Office's and the product's keys, in both views.
owned() { reg_export | awk '/^\[/ { key = $0 } tolower(key) ~ /microsoft\\office|tolvenmarklab/' ; }
owned >"$work/owned-before.txt"
grep -q '"Platform"="x64"' "$work/owned-before.txt" && grep -q 'Wow6432Node\\TolvenmarkLab' "$work/owned-before.txt" ||
    bad "the planted keys are not in the export: $(head -c 300 "$work/owned-before.txt")"

# From a prompt that was not started with "Run as administrator": refused before any case.
if wine_starts_elevated; then
    echo "skipped: the refusal without elevation (Wine $(wine_major) starts every program elevated)"
else
    # Everything a run could change: the registry (the 64-bit export holds Wow6432Node) and the
    # files of drive C:, with their sizes and times; the results go elsewhere. Wine's own services
    # list the host's network cards in the registry whenever they first look; that is theirs.
    state() {
        reg_export | awk '/^\[/ { wine = index($0, "\\CurrentVersion\\NetworkCards") > 0 } !wine'
        (cd "$WINEPREFIX/drive_c" && find . -printf '%p %s %T@\n' | sort)
    }
    state >"$work/unelevated-before.txt"
    in_kit wine_to "$work/unelevated.log" cmd /c run-suite.cmd /throwaway "$(windows_path "$work/unelevated")"
    code=$?
    state >"$work/unelevated-after.txt"
    check "an unelevated run was not refused (exit code $code)" test "$code" -ne 0
    check "the summary does not say it was refused for want of elevation: $(summary_in "$work/unelevated")" \
        grep -q '^refused not elevated: ' <(summary_in "$work/unelevated")
    check "the summary does not say the prompt was not elevated: $(summary_in "$work/unelevated" | sed -n 2p)" \
        grep -Eq ', elevated no(, |$)' <(summary_in "$work/unelevated")
    check "run-suite.cmd did not show the refusal: $(cat "$work/unelevated.log")" \
        grep -q '^refused not elevated: ' <(tr -d '\r' <"$work/unelevated.log")
    check "an unelevated run ran cases" test ! -e "$work/unelevated/junit.xml"
    check "an unelevated run changed the machine: $(diff "$work/unelevated-before.txt" "$work/unelevated-after.txt" | head -n 30)" \
        cmp -s "$work/unelevated-before.txt" "$work/unelevated-after.txt"

    # run-vorsel.cmd from the same prompt: refused before the program runs, with its own exit code.
    product="$work/unelevated product"
    mkdir -p "$product"
    cp -r "$WINEPREFIX/drive_c/$folder/vorsel-kit/suite/plugins/." "$WINEPREFIX/drive_c/$folder/vorsel-kit/vorsel.exe" \
        "$product/"
    (cd "$WINEPREFIX/drive_c/$folder/vorsel-kit/installers" &&
        wine_to "$work/unelevated-script.log" cmd /c run-vorsel.cmd "$(windows_path "$product")")
    code=$?
    check "run-vorsel.cmd from a prompt that is not elevated: exit code $code, not 4" test "$code" -eq 4
    check "run-vorsel.cmd did not say why it refused: $(cat "$work/unelevated-script.log")" \
        grep -q '^refused: this prompt is not elevated' <(tr -d '\r' <"$work/unelevated-script.log")
    check "run-vorsel.cmd ran the program from a prompt that is not elevated" \
        test ! -e "$product/vorsel.log" -a ! -e "$product/calls.log"
fi

run_suite kept
code=$?
check "a kept machine's run failed (exit code $code): $(summary kept | grep -E '^(failed|refused|left)')" test "$code" -eq 0
check "the summary does not say the machine was kept: $(summary kept | sed -n 3p)" \
    grep -Eq '^machine kept: .*; [1-9][0-9]* skipped for that' <(summary kept)
check "the summary does not give Windows's own verdict on the unsigned build: $(summary kept | sed -n 1p)" \
    grep -q '; Windows says: not signed (0x800b0100)$' <(summary kept | sed -n 1p)
owned >"$work/owned-after.txt"
check "a run without /throwaway changed Office's or the product's keys: $(diff "$work/owned-before.txt" "$work/owned-after.txt" | head -n 8)" \
    cmp -s "$work/owned-before.txt" "$work/owned-after.txt"
check "a run without /throwaway touched the product's add-in file" \
    grep -qx "the product's own add-in" "$WINEPREFIX/drive_c/windows/addins/pelk.ecf"
xml=$WINEPREFIX/drive_c/$folder/kept/junit.xml
check "no junit.xml from the kept machine's run" python3 -c 'import sys, xml.etree.ElementTree as ET; ET.parse(sys.argv[1])' "$xml"

# A kept machine without Office or product keys, but with an add-in file of its own: the cases that
# would overwrite and delete it are skipped, and it stays as it was.
wine_to "$work/unplant.log" reg delete "$hklm\\Microsoft\\Office" /f /reg:64
wine_to "$work/unplant.log" reg delete "$hklm\\Microsoft\\Office" /f /reg:32
wine_to "$work/unplant.log" reg delete "$hklm\\TolvenmarkLab" /f /reg:64
wine_to "$work/unplant.log" reg delete "$hklm\\TolvenmarkLab" /f /reg:32
run_suite addin-kept /filter '*Machines*bare_machine'
code=$?
check "a kept machine with its own add-in file failed (exit code $code): $(summary addin-kept | grep -E '^(failed|refused|left)')" \
    test "$code" -eq 0
check "the case that deletes the add-in file was not skipped for it: $(summary addin-kept | grep skipped)" \
    grep -q '^skipped .*bare_machine: this machine has an add-in file pelk.ecf of its own' <(summary addin-kept)
check "a kept machine's own add-in file was touched" \
    grep -qx "the product's own add-in" "$WINEPREFIX/drive_c/windows/addins/pelk.ecf"

run_suite none /filter 'NoSuchSuite.*'
code=$?
check "a filter that selects nothing passed (exit code $code)" test "$code" -ne 0
check "the summary does not say that nothing was tested" grep -q '^no case matches the filter' <(summary none)

# The program's unregistration of pelk.dll names another DLL: the bare machine's case must fail.
faulty=$work/faulty/vorsel-kit
mkdir -p "$work/faulty"
unpack "$work/faulty"
python3 - "$faulty/vorsel.exe" <<'PY'
import sys
path = sys.argv[1]
data = open(path, "rb").read()
good = b"regsvr32 /s /u .\\pelk.dll\0"
assert data.count(good) == 1, "the unregister command is not in the image once"
open(path, "wb").write(data.replace(good, good.replace(b"pelk", b"pelq")))
PY
# The kit's record names the file it was made with; this one is another on purpose.
sed -i "s/^sha256 .*/sha256 $(sha256sum "$faulty/vorsel.exe" | cut -d' ' -f1)\r/" "$faulty/judged.txt"
wine_elevated_to "$work/faulty.log" cmd /c "$(windows_path "$faulty/run-suite.cmd")" /throwaway /filter '*Machines*bare_machine' \
    "$(windows_path "$work/faulty-results")"
code=$?
faulty_summary=$(summary_in "$work/faulty-results")
check "a planted fault passed (exit code $code)" test "$code" -ne 0
check "the summary does not name the failing case: $faulty_summary" \
    grep -qx 'failed WholeProgram/Machines.RunsTheMatchingCommandsAndRemovesTheAddinFile/bare_machine' <<<"$faulty_summary"
check "the summary does not end in a failed result" grep -qx 'result failed' <<<"$faulty_summary"

# A judged file that is not the one the kit recorded is refused before any case.
cp "$WINEPREFIX/drive_c/$folder/vorsel-kit/vorsel.exe" "$work/faulty/vorsel-kit/vorsel.exe"
printf 'x' >>"$work/faulty/vorsel-kit/vorsel.exe"
wine_elevated_to "$work/changed.log" cmd /c "$(windows_path "$faulty/run-suite.cmd")" /throwaway "$(windows_path "$work/changed")"
code=$?
check "a changed judged file was not refused (exit code $code)" test "$code" -ne 0
check "the summary does not say the file changed" grep -q '^refused the judged file is not the one the kit was made with' \
    <(summary_in "$work/changed")

# A kit whose record of the judged file is gone, or names no sha256, is refused before any case:
# the suite would otherwise judge whatever vorsel.exe lies there.
for damage in 'rm -f judged.txt' 'sed -i /^sha256/d judged.txt'; do
    rm -rf "$work/damaged" "$work/damaged-results"
    mkdir -p "$work/damaged"
    unpack "$work/damaged"
    (cd "$work/damaged/vorsel-kit" && $damage)
    wine_elevated_to "$work/damaged.log" cmd /c "$(windows_path "$work/damaged/vorsel-kit/run-suite.cmd")" /throwaway \
        "$(windows_path "$work/damaged-results")"
    code=$?
    check "a kit after $damage was not refused (exit code $code)" test "$code" -ne 0 -a ! -e "$work/damaged-results/junit.xml"
    check "the summary does not say why a kit after $damage was refused: $(summary_in "$work/damaged-results" | sed -n 3p)" \
        grep -Eq "^refused the kit('s judged.txt names no sha256| has no judged.txt)" <(summary_in "$work/damaged-results")
done

# A suite that writes no summary (here one that ends at once, as one that Controlled Folder Access
# keeps from writing its results would): run-suite.cmd says so, names the likely cause, and fails.
rm -rf "$work/silent" "$work/silent-results"
mkdir -p "$work/silent"
unpack "$work/silent"
cp "$work/silent/vorsel-kit/suite/child.exe" "$work/silent/vorsel-kit/suite/windows_tests.exe"
wine_elevated_to "$work/silent.log" cmd /c "$(windows_path "$work/silent/vorsel-kit/run-suite.cmd")" /throwaway \
    "$(windows_path "$work/silent-results")"
code=$?
silent_out=$(tr -d '\r' <"$work/silent.log")
check "a suite that wrote no summary passed (exit code $code)" test "$code" -ne 0
check "run-suite.cmd did not say the suite wrote no summary: $silent_out" \
    grep -q '^run-suite: the suite wrote no summary' <<<"$silent_out"
check "run-suite.cmd did not name Controlled Folder Access: $silent_out" grep -q 'Controlled Folder Access' <<<"$silent_out"

# A kit in a folder named as Explorer names a second download, below one with & in its name.
# Each start is written into a batch file, so that cmd gets its command line as it stands.
odd='C:\R&D\vorsel-kit (1)'
mkdir -p "$work/odd"
unpack "$work/odd"
mkdir -p "$WINEPREFIX/drive_c/R&D"
mv "$work/odd/vorsel-kit" "$WINEPREFIX/drive_c/R&D/vorsel-kit (1)"
launch() { # NAME LINES...: runs the lines as a batch file, elevated; its output in $work/NAME.log
    local name=$1
    shift
    printf '%s\r\n' '@echo off' "$@" >"$WINEPREFIX/drive_c/$name.cmd"
    ${launcher:-wine_elevated_to} "$work/$name.log" cmd /c "C:\\$name.cmd"
}
# From an administrator's prompt in the kit's folder.
launch prompt "cd /d \"$odd\"" 'call run-suite.cmd /throwaway /filter RunnerTest.YieldsTheChildsExitCode'
code=$?
prompt_out=$(tr -d '\r' <"$work/prompt.log")
check "a run from $odd failed (exit code $code): $(tail -n 5 <<<"$prompt_out")" test "$code" -eq 0
check "the results folder is not named whole and quoted: $(tail -n 1 <<<"$prompt_out")" \
    test "$(tail -n 1 <<<"$prompt_out")" = "results in \"$odd\\results\""
check "a start from a prompt waited for a key" test -z "$(grep -i 'press any key' <<<"$prompt_out")"
# Started with no arguments, as Explorer starts it on a double-click or "Run as administrator":
# cmd /c ""FILE" ". Its judged.txt is gone, so that it stops at once. It waits for a key before
# its window closes when cmd's own command line (%cmdcmdline%) is Explorer's, and only then.
# Wine's cmd has no %cmdcmdline%; on Windows a variable of that name that the user defines
# overrides cmd's own (set /?), so each start defines the line Windows would give: Explorer's,
# an interactive prompt's, or none (Wine's own). In the batch file the & stands outside the
# line's quotes and is escaped; cmd starts the child with it as it is.
rm "$WINEPREFIX/drive_c/R&D/vorsel-kit (1)/judged.txt"
explorer_start="%ComSpec% /c \"\"${odd//&/^&}\\run-suite.cmd\" \""
explorer_line="C:\\windows\\system32\\cmd.exe /c \"\"$odd\\run-suite.cmd\" \""
for start in explorer prompt none; do
    # Under Wine, an earlier run's output.txt there may still be held (a sharing violation).
    rm -rf "$WINEPREFIX/drive_c/R&D/vorsel-kit (1)/results"
    case $start in
    explorer) (export cmdcmdline=$explorer_line && launch "start-$start" "$explorer_start") ;;
    prompt) (export cmdcmdline='"C:\windows\system32\cmd.exe" ' && launch "start-$start" "$explorer_start") ;;
    none) (unset cmdcmdline && launch "start-$start" "$explorer_start") ;;
    esac
    code=$?
    out=$(tr -d '\r' <"$work/start-$start.log")
    check "a start as $start was not refused (exit code $code)" test "$code" -ne 0
    check "a start as $start did not say why it stopped: $out" grep -q '^refused the kit has no judged.txt' <<<"$out"
    if [ "$start" = explorer ] && [ "$(wine_major)" -ge 10 ]; then
        check "a start from Explorer did not wait for a key: $out" grep -qi 'press any key' <<<"$out"
    elif [ "$start" = explorer ]; then
        # It cannot tell, so it must not wait: a wait nobody answers would hold a script.
        check "a start from Explorer waited for a key where cmd cannot tell: $out" test -z "$(grep -i 'press any key' <<<"$out")"
        echo "skipped: the wait after a start from Explorer (Wine $(wine_major)'s cmd cannot replace text in a variable, !line:a=b!)"
    else
        check "a start with the command line of $start waited for a key: $out" test -z "$(grep -i 'press any key' <<<"$out")"
    fi
done
# A double-click under UAC starts it with the filtered token: refused, the reason on the screen,
# and the window waits. Wine 10 starts programs unelevated, as a double-click does; Wine 8 cannot.
if wine_starts_elevated; then
    echo "skipped: a double-click without elevation (Wine $(wine_major) starts every program elevated)"
else
    rm -rf "$WINEPREFIX/drive_c/R&D/vorsel-kit (1)/results"
    (export cmdcmdline=$explorer_line launcher=wine_to && launch double-click "$explorer_start")
    code=$?
    out=$(tr -d '\r' <"$work/double-click.log")
    check "a double-click without elevation was not refused (exit code $code)" test "$code" -ne 0
    check "a double-click without elevation did not show why: $out" grep -q '^refused not elevated: ' <<<"$out"
    check "a double-click without elevation did not wait for a key: $out" grep -qi 'press any key' <<<"$out"
fi

# A run cancelled at a time limit (a hosted job's step or job) is killed where it stands: its
# summary still names the case it was in, and says the run did not end. Last of the runs here,
# since nothing removes what the killed run made.
in_kit wine_elevated_to "$work/killed.log" cmd /c run-suite.cmd /throwaway /filter '*Machines*' "C:\\$folder\\killed" &
runner=$!
for _ in $(seq 1500); do
    grep -Eq '^running .*: case [2-9] of ' <(summary killed) && break
    sleep 0.2
done
wine_to "$work/taskkill.log" taskkill /f /im windows_tests.exe
wait "$runner"
code=$?
killed=$(summary killed)
check "a killed run exited $code" test "$code" -ne 0
check "a killed run's summary does not name the case it was in: $killed" \
    grep -Eq '^running WholeProgram/Machines\.[^ ]+: case [0-9]+ of [0-9]+ when this was written' <<<"$killed"
check "a killed run's summary does not say it did not end: $killed" \
    test "$(sed -n '1{/^judging /p}' <<<"$killed")" = "$(tail -n 1 <<<"$killed")" -a "$(tail -n 2 <<<"$killed" | head -n 1)" = 'result unfinished'
check "run-suite.cmd did not show the killed run's summary: $(cat "$work/killed.log")" grep -q '^running WholeProgram' <(tr -d '\r' <"$work/killed.log")

# The kit's programs, read from their images; each planted fault is named.
images=$work/images/vorsel-kit
mkdir -p "$work/images"
unpack "$work/images"
check "the kit's programs fail the image check: $(python3 scripts/check-kit-images.py "$images" | grep -v ': ok$')" \
    python3 scripts/check-kit-images.py "$images"
python3 - "$images/suite/child.exe" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
at = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 70  # DllCharacteristics
struct.pack_into("<H", data, at, struct.unpack_from("<H", data, at)[0] & ~0x8000)
open(path, "wb").write(data)
PY
cp "$elevated_exe" "$images/suite/elevated.exe"
cp "$images/vorsel.exe" "$images/suite/no-level.exe"
images_out=$(python3 scripts/check-kit-images.py "$images")
code=$?
check "planted faults passed the image check" test "$code" -ne 0
check "a program that is not terminal-server aware was not named: $images_out" \
    grep -qx 'suite/child.exe: not terminal-server aware' <<<"$images_out"
check "a program that asks for elevation was not named: $images_out" \
    grep -q '^suite/elevated.exe: .*its manifest asks for requireAdministrator, not asInvoker' <<<"$images_out"
check "a program without an execution level was not named: $images_out" \
    grep -qx 'suite/no-level.exe: its manifest asks for no execution level, not asInvoker' <<<"$images_out"

# make-sandbox.cmd runs as from a Command Prompt window, with a console (here a pseudo-terminal),
# where chcp can set the code page its file is written in. What the console shows goes to a file.
wine_console_to() { local out=$1; shift; script -qefc "$(printf '%q ' wine "$@")" "$out" </dev/null >/dev/null 2>&1; }
# A copy of the kit's make-sandbox.cmd in FOLDER, run there. make_sandbox_in FOLDER LOG [RUNNER]
make_sandbox_in() {
    mkdir -p "$1"
    cp "$WINEPREFIX/drive_c/$folder/vorsel-kit/make-sandbox.cmd" "$1/"
    (cd "$1" && "${3:-wine_console_to}" "$2" cmd /c make-sandbox.cmd)
}
# The sandbox configuration, read for its meaning.
in_kit wine_console_to "$work/sandbox.log" cmd /c make-sandbox.cmd
wsb="$WINEPREFIX/drive_c/$folder/vorsel-kit-sandbox.wsb"
check "make-sandbox.cmd wrote no configuration: $(cat "$work/sandbox.log")" test -f "$wsb"
check "the sandbox configuration is wrong: $(cat "$wsb" 2>/dev/null)" python3 - "$wsb" "$kit" "C:\\$folder\\vorsel-kit-results" <<'PY'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
kit, results = sys.argv[2], sys.argv[3]
maps = {m.findtext("HostFolder"): (m.findtext("SandboxFolder"), m.findtext("ReadOnly")) for m in root.iter("MappedFolder")}
command = root.findtext("LogonCommand/Command").split()
inside_kit, kit_read_only = maps[kit]
inside_results, results_read_only = maps[results]
assert root.tag == "Configuration" and len(maps) == 2
assert kit_read_only == "true" and results_read_only == "false"
assert command[:2] == ["cmd", "/c"] and command[2] == inside_kit + "\\run-suite.cmd"
assert command[3:] == ["/throwaway", inside_results]
PY
check "make-sandbox.cmd made no results folder" test -d "$WINEPREFIX/drive_c/$folder/vorsel-kit-results"
# From folders whose names cmd or XML could misread, and from a drive's root: the configuration
# is UTF-8 XML with its declaration, and maps exactly the kit's folder and the results beside it.
sandbox_maps() { # WSB KIT RESULTS: the configuration parses and maps exactly these
    python3 - "$@" <<'PY'
import sys, xml.etree.ElementTree as ET
data = open(sys.argv[1], "rb").read()
assert data.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'), data[:60]
root = ET.fromstring(data)
maps = sorted(m.findtext("HostFolder") for m in root.iter("MappedFolder"))
assert maps == sorted(sys.argv[2:4]), maps
PY
}
for name in 'kit ^x' 'kits & co' 'kit (x86) [1]' 'Jörg kit' 'kit! 2'; do
    make_sandbox_in "$WINEPREFIX/drive_c/$name/vorsel-kit" "$work/named.log"
    code=$?
    check "make-sandbox.cmd in C:\\$name failed (exit code $code): $(cat "$work/named.log")" test "$code" -eq 0
    check "the configuration from C:\\$name is wrong: $(cat "$WINEPREFIX/drive_c/$name/vorsel-kit-sandbox.wsb" 2>/dev/null)" \
        sandbox_maps "$WINEPREFIX/drive_c/$name/vorsel-kit-sandbox.wsb" "C:\\$name\\vorsel-kit" "C:\\$name\\vorsel-kit-results"
done
ln -sfn "$work/drive-m" "$WINEPREFIX/dosdevices/m:"
make_sandbox_in "$work/drive-m" "$work/root.log"
code=$?
check "make-sandbox.cmd at a drive's root failed (exit code $code): $(cat "$work/root.log")" test "$code" -eq 0
check "the configuration from M:\\ is wrong: $(cat "$work/drive-m/vorsel-kit-sandbox.wsb" 2>/dev/null)" \
    sandbox_maps "$work/drive-m/vorsel-kit-sandbox.wsb" 'M:\' 'M:\vorsel-kit-results'
# A folder with % in its name: Windows's cmd gives %~dp0 as it is, and the configuration maps it;
# Wine's expands the % in it again and names another folder, which the script finds does not
# hold it, and refuses clearly. Either is right; nothing else is.
pct='C:\\100% kit\\vorsel-kit'
make_sandbox_in "$WINEPREFIX/drive_c/100% kit/vorsel-kit" "$work/percent.log"
code=$?
pct_wsb="$WINEPREFIX/drive_c/100% kit/vorsel-kit-sandbox.wsb"
if [ "$code" -eq 0 ]; then
    check "the configuration from a folder with % is wrong: $(cat "$pct_wsb" 2>/dev/null)" \
        sandbox_maps "$pct_wsb" "$pct" "$pct-results"
else
    check "make-sandbox.cmd refused a folder with % unclearly or wrote something: $(cat "$work/percent.log")" \
        test "$code" -eq 2 -a ! -e "$pct_wsb" -a -n "$(grep "cannot find the kit's own folder" "$work/percent.log")"
fi
# Without a console chcp cannot set UTF-8, and a non-ASCII letter would be written in another
# code page: refused clearly, and nothing is made.
rm -rf "$WINEPREFIX/drive_c/Jörg kit/vorsel-kit-sandbox.wsb" "$WINEPREFIX/drive_c/Jörg kit/vorsel-kit-results"
make_sandbox_in "$WINEPREFIX/drive_c/Jörg kit/vorsel-kit" "$work/detached.log" wine_to
code=$?
check "make-sandbox.cmd without a console did not refuse clearly (exit code $code): $(cat "$work/detached.log")" \
    grep -q 'cannot write the configuration in UTF-8' "$work/detached.log"
check "make-sandbox.cmd without a console exited $code, not 2" test "$code" -eq 2
check "make-sandbox.cmd without a console made something" \
    test ! -e "$WINEPREFIX/drive_c/Jörg kit/vorsel-kit-sandbox.wsb" -a ! -e "$WINEPREFIX/drive_c/Jörg kit/vorsel-kit-results"
# Started from Explorer, its window closes when it ends: it waits for a key, whatever it says;
# started from a prompt, it does not. Here, without a console, it refuses, and a wait returns at
# the end of its input. As for run-suite.cmd, cmd's command line is defined as Windows gives it.
if [ "$(wine_major)" -ge 10 ]; then
    sandbox_kit='C:\kit (x86) [1]\vorsel-kit'
    for start in explorer prompt; do
        line='"C:\windows\system32\cmd.exe" '
        [ "$start" = prompt ] || line="C:\\windows\\system32\\cmd.exe /c \"\"$sandbox_kit\\make-sandbox.cmd\" \""
        (export cmdcmdline=$line && cd "$WINEPREFIX/drive_c/kit (x86) [1]/vorsel-kit" &&
            wine_to "$work/sandbox-$start.log" cmd /c make-sandbox.cmd)
        out=$(tr -d '\r' <"$work/sandbox-$start.log")
        check "make-sandbox.cmd started from $start did not say why it stopped: $out" \
            grep -q 'cannot write the configuration in UTF-8' <<<"$out"
        waited=$(grep -ci 'press any key' <<<"$out")
        check "make-sandbox.cmd started from $start: waited for a key $waited times: $out" \
            test "$waited" -eq "$([ "$start" = explorer ] && echo 1 || echo 0)"
    done
else
    echo "skipped: make-sandbox.cmd's wait after a start from Explorer (Wine $(wine_major)'s cmd cannot replace text in a variable)"
fi
# Not shown here: a mapped network drive or a UNC path is refused with a message; Wine maps neither.
echo "skipped: make-sandbox.cmd's refusal of a network folder (Wine's net maps none)"

# Every run of the kit's scripts above, in every log it wrote: no line that cmd could not run
# (Wine's cmd says "Can't recognize", Windows' "is not recognized as an internal or external
# command"), and no "wrote no summary" where the suite did write one: each run that says so is
# one whose results folder holds no summary.txt.
for log in "$work"/*.log; do
    bad_line=$(tr -d '\r' <"$log" | grep -m 1 -e "Can't recognize" -e 'is not recognized as an internal or external command')
    check "cmd could not run a line of a kit script in ${log##*/}: $bad_line" test -z "$bad_line"
done
for summary in "$WINEPREFIX/drive_c/$folder"/*/summary.txt "$work"/*/summary.txt; do
    [ -f "$summary" ] || continue
    results=${summary%/summary.txt}
    log=$work/${results##*/}.log
    [ -f "$log" ] || continue
    check "${log##*/} says the suite wrote no summary, but $results has one" \
        bash -c '! grep -q "wrote no summary" "$1"' _ "$log"
done

echo "kit checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

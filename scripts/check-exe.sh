#!/usr/bin/env bash
# Checks the image of vorsel.exe or vorsel-check.exe: a PE32 i386 console program, no larger than
# 160 KiB, that imports from KERNEL32, ADVAPI32 and msvcrt only, only the functions on the
# allowlist, and cannot write to the registry, with its version resource and one manifest:
# vorsel.exe's requests nothing, vorsel-check.exe's runs it as invoked;
# hardened as a security product's x86 image is expected to be (in the spirit of BinSkim's rules):
# ASLR with its relocations, DEP, no SEH handler (and the flag that says so), no section both
# writable and executable, no writable shared section, and the entry point that seeds the stack
# guard.
# usage: check-exe.sh OBJDUMP WINDRES ALLOWLIST EXE VERSION MAP
#   VERSION: the project's, a.b.c.d; MAP: the linker's map of the same link
set -uo pipefail
objdump=$1
windres=$2
allowlist=$3
exe=$4
version=${5:?usage: check-exe.sh OBJDUMP WINDRES ALLOWLIST EXE VERSION MAP}
map=${6:?usage: check-exe.sh OBJDUMP WINDRES ALLOWLIST EXE VERSION MAP}
IFS=. read -r major minor patch tweak <<<"$version"
# Each program's own names; the check program's manifest asks to run as invoked.
case $(basename "$exe") in
vorsel.exe)
    name=vorsel
    description="Outlook antivirus and antispam plugins reg/unreg application"
    manifest_kind=empty ;;
vorsel-check.exe)
    name=vorsel-check
    description="Tells whether the Outlook plugins' registration is in step (reads only)"
    manifest_kind=as-invoker ;;
*)
    echo "check-exe.sh: not one of the programs: $exe" >&2
    exit 2 ;;
esac
commas="$major, $minor, $patch, $tweak"
max_size=163840
headers=$("$objdump" -p "$exe") || { echo "cannot read $exe"; exit 1; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }

grep -q '^Magic[[:space:]]*010b' <<<"$headers" || fail "not a PE32 image"
grep -q 'file format pei-i386' <<<"$headers" || fail "not an i386 image"
grep -q '^Subsystem[[:space:]]*00000003' <<<"$headers" || fail "not a console program"
# The oldest Windows the loader accepts it on stays where it is: a newer subsystem or OS version
# would stop it from starting on machines it runs on today.
subsystem=$(awk '/^MajorSubsystemVersion/ {major = $2} /^MinorSubsystemVersion/ {minor = $2} END {print major "." minor}' <<<"$headers")
os=$(awk '/^MajorOSystemVersion/ {major = $2} /^MinorOSystemVersion/ {minor = $2} END {print major "." minor}' <<<"$headers")
[ "$subsystem" = 4.0 ] && [ "$os" = 4.0 ] || fail "subsystem version $subsystem, OS version $os: not 4.0"

flags=$(awk '/^DllCharacteristics/ {print $2}' <<<"$headers")
for bit in 0040:DYNAMIC_BASE 0100:NX_COMPAT 0400:NO_SEH 8000:TERMINAL_SERVER_AWARE; do
    (( 0x$flags & 0x${bit%%:*} )) || fail "${bit#*:} not set (DllCharacteristics $flags)"
done
# ASLR needs the relocations to move the image.
relocations=$(awk '/Base Relocation Directory/ {print $2}' <<<"$headers")
(( 0x${relocations:-0} != 0 )) || fail "no base relocations: ASLR cannot move the image"
# NO_SEH holds only if nothing in the image links a frame into the SEH chain, whose head is at
# fs:[0]. Reading the TEB's own address (fs:[0x18]) is fine. The linker puts the C++ exception
# tables (.gcc_except_table) at the end of .text, after the code: data, whose bytes can read as
# any instruction, so the disassembly stops where the map says they begin.
tables=$(awk '/^ \*\(\.gcc_except_table\)/ {seen = 1; next} seen && $1 ~ /^0x/ {print $1; exit}' "$map")
code=$("$objdump" -d ${tables:+--stop-address=$tables} "$exe") || fail "cannot disassemble $exe"
! grep -qE '%fs:(0x0)?\(|%fs:0x0([^x0-9a-f]|$)' <<<"$code" || fail "code that uses the SEH chain (fs:[0])"

# Sections: none both writable and executable, none shared and writable (IMAGE_SCN_* bits).
sections=$(python3 - "$exe" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
count, optional = struct.unpack_from("<H12xH", data, pe + 6)
table = pe + 24 + optional
for i in range(count):
    name, flags = struct.unpack_from("<8s28xI", data, table + 40 * i)
    name = name.rstrip(b"\0").decode("ascii", "replace")
    write, execute, shared = flags & 0x80000000, flags & 0x20000000, flags & 0x10000000
    if write and execute:
        print("FAIL: section %s is writable and executable" % name)
    if write and shared:
        print("FAIL: section %s is shared and writable" % name)
PY
) || fail "cannot read the section table"
[ -z "$sections" ] || { echo "$sections"; failed=1; }

# The entry point is the function that seeds the stack guard before the C runtime starts.
entry=$(awk '/^AddressOfEntryPoint/ {print $2}' <<<"$headers")
base=$(awk '/^ImageBase/ {print $2}' <<<"$headers")
seeding=$(awk '$2 == "VorselEntry" || $2 == "_VorselEntry" {print $1; exit}' "$map")
[ -n "$seeding" ] && (( 0x$entry + 0x$base == seeding )) ||
    fail "the entry point (0x$entry) is not VorselEntry (${seeding:-not in the map}): the stack guard is never seeded"

dlls=$(awk '/DLL Name:/ {print toupper($3)}' <<<"$headers" | sort | tr '\n' ' ')
[ "$dlls" = "ADVAPI32.DLL KERNEL32.DLL MSVCRT.DLL " ] || fail "imports from: $dlls"

size=$(stat -c %s "$exe")
[ "$size" -le $max_size ] || fail "$size bytes, more than $max_size"

# Each import as "DLL function", as the allowlist names them. objdump's table is "vma hint name"
# before binutils 2.44 and "vma ordinal hint name" from it on; its heading says which.
imports=$(awk '/DLL Name:/ { dll = toupper($3); name = 3; next }
               /^\tvma:/ && dll { if ($0 ~ /Ordinal/) name = 4; next }
               /^\t[0-9a-f]+[ \t]/ && dll && $name ~ /^[A-Za-z_]/ { print dll, $name }
               /^$/ { dll = "" }' <<<"$headers" | sort -u)
[ -n "$imports" ] || fail "no imported function found"
unexpected=$(comm -23 <(echo "$imports") <(grep -v '^#' "$allowlist" | sort -u) | tr '\n' ',' | sed 's/,$//; s/,/, /g') ||
    fail "cannot compare the imports with $allowlist"
[ -z "$unexpected" ] || fail "imports not on the allowlist: $unexpected"

writers=$(grep -oE '\bReg(Set|Create|Delete|Save|Restore|Load|Replace|Copy|Rename)[A-Za-z]*' <<<"$headers" | sort -u | tr '\n' ' ')
[ -z "$writers" ] || fail "imports registry writers: $writers"

resources=$("$windres" -J coff -O rc -i "$exe") || fail "cannot read the resources"
# Exactly one manifest, id 1, in a language of its own, so that no default manifest is kept.
[ "$(grep -c '^1 24 ' <<<"$resources")" = 1 ] || fail "not exactly one manifest resource 1"
[ "$(grep -c 'Type: 24' <<<"$resources")" = 1 ] || fail "more than one manifest"
! grep -q '^LANGUAGE 0, 0' <<<"$resources" || fail "a language-neutral resource"
# The manifest read as XML, for what it means: one assembly element in the asm.v1 namespace,
# manifestVersion 1.0, with nothing inside it (no execution level), or for the check program
# only its trustInfo asking for asInvoker without uiAccess. Any spelling of that passes.
manifest=$(python3 -c '
import re, sys, xml.etree.ElementTree as ET
rc = sys.stdin.read()
block = re.search(r"^1 24 [^\n]*\nBEGIN\n(.*?)^END", rc, re.S | re.M)
if not block:
    sys.exit("no manifest resource")
escapes = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", "\"": "\""}
text = ""
for line in re.findall(r"^\s*\"(.*)\"\s*$", block.group(1), re.M):
    line = line.replace("\"\"", "\"")
    text += re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(0)), line)
try:
    root = ET.fromstring(text)
except ET.ParseError as error:
    sys.exit("not well-formed XML: %s" % error)
if root.tag != "{urn:schemas-microsoft-com:asm.v1}assembly":
    sys.exit("the root element is %s" % root.tag)
if root.attrib != {"manifestVersion": "1.0"}:
    sys.exit("attributes %s" % root.attrib)
def shape(element):
    """The element as (tag, attributes, children), text that is only blanks ignored."""
    if (element.text or "").strip() or any((child.tail or "").strip() for child in element):
        sys.exit("text in %s" % element.tag)
    return (element.tag, element.attrib, [shape(child) for child in element])
v3 = "{urn:schemas-microsoft-com:asm.v3}"
wanted = {"empty": [],
          "as-invoker": [(v3 + "trustInfo", {}, [(v3 + "security", {}, [(v3 + "requestedPrivileges", {}, [
              (v3 + "requestedExecutionLevel", {"level": "asInvoker", "uiAccess": "false"}, [])])])])]}
if shape(root)[2] != wanted[sys.argv[1]]:
    sys.exit("the assembly element holds %s" % [child.tag for child in root])
' "$manifest_kind" <<<"$resources" 2>&1) || fail "manifest: $manifest"
for line in " FILEVERSION $commas" " PRODUCTVERSION $commas" \
    "VALUE \"FileVersion\", \"$commas\"" "VALUE \"ProductVersion\", \"$commas\"" \
    "VALUE \"FileDescription\", \"$description\"" \
    "VALUE \"InternalName\", \"$name\"" "VALUE \"OriginalFilename\", \"$name.exe\"" \
    "VALUE \"PrivateBuild\", \"$tweak\"" "VALUE \"SpecialBuild\", \"$tweak\""; do
    grep -qF -- "$line" <<<"$resources" || fail "version resource lacks: $line"
done
[ "$(grep -c 'VALUE "' <<<"$resources")" = 8 ] || fail "version resource holds other strings"

# The oldest Windows that has every import: IsWow64Process needs XP SP2; a newer compiler's
# runtime may need more.
floor="Windows XP SP2"
! grep -qx 'KERNEL32.DLL GetThreadId' <<<"$imports" || floor="Windows Vista or Server 2003 (GetThreadId)"

[ $failed -eq 0 ] && echo "image checks passed: $name.exe, PE32 i386 console (subsystem $subsystem), entry VorselEntry, $size bytes, DllCharacteristics $flags, $(wc -l <<<"$imports") imports from $dlls, version $version, one manifest, starts on $floor and later"
exit $failed

#!/usr/bin/env bash
# Every NSIS snippet in README.md and docs/ compiles as printed, with makensis, inside a section of
# an otherwise empty script: a shipper copies it into theirs, and it must bring what it uses
# (a `${If}` its `!include LogicLib.nsh`). The Inno Setup snippet is not compiled: there is no
# Inno Setup compiler here.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d "${TMPDIR:-/tmp}/vorsel-snippets.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$work" README.md docs/*.md <<'PY'
import pathlib, re, sys
work = pathlib.Path(sys.argv[1])
count = 0
for name in sys.argv[2:]:
    text = pathlib.Path(name).read_text(encoding="utf-8")
    for block in re.finditer(r"^( *)```nsis\n(.*?)^\1```", text, re.M | re.S):
        count += 1
        line = text[:block.start()].count("\n") + 1
        lines = [l[len(block.group(1)):] for l in block.group(2).splitlines()]
        (work / f"{count}.nsh").write_text("\n".join(lines) + "\n", encoding="utf-8")
        (work / f"{count}.where").write_text(f"{name}:{line}\n")
PY
status=0
snippets=0
for snippet in "$work"/*.nsh; do
    [ -f "$snippet" ] || continue
    snippets=$((snippets + 1))
    where=$(cat "${snippet%.nsh}.where")
    printf 'Unicode true\nOutFile "%s"\nRequestExecutionLevel admin\nSection\n!include "%s"\nSectionEnd\n' \
        "${snippet%.nsh}.exe" "$snippet" >"${snippet%.nsh}.nsi"
    if ! makensis -V1 "${snippet%.nsh}.nsi" >"${snippet%.nsh}.log" 2>&1; then
        echo "the NSIS snippet at $where does not compile as printed:"
        tail -n 5 "${snippet%.nsh}.log"
        status=1
    fi
done
[ "$snippets" -gt 0 ] || { echo "no NSIS snippet found"; exit 1; }
[ $status -ne 0 ] || echo "NSIS snippets compile: $snippets"
exit $status

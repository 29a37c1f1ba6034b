#!/usr/bin/env python3
"""Holds the Inno Setup lines that README.md and docs/ print to the sample they come from.

usage: check-excerpts.py

Every ```pascal or ```ini block in README.md and docs/*.md must be a run of whole, consecutive
lines of examples/inno/sample.iss, exactly as they stand there. Prints one line per block; exits 1
on any that is not.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
sample = (root / "examples/inno/sample.iss").read_text().splitlines()
failed = 0
count = 0
for page in [root / "README.md", *sorted((root / "docs").glob("*.md"))]:
    text = page.read_text()
    for block in re.finditer(r"^```(pascal|ini)\n(.*?)^```", text, re.M | re.S):
        count += 1
        lines = block.group(2).splitlines()
        line = text[:block.start()].count("\n") + 1
        where = f"{page.relative_to(root)}:{line}"
        found = any(sample[i:i + len(lines)] == lines for i in range(len(sample) - len(lines) + 1))
        if not lines or not found:
            failed += 1
            print(f"FAIL: {where}: not lines of examples/inno/sample.iss as they stand")
        else:
            print(f"ok: {where}: {len(lines)} lines of the sample")
if count == 0:
    print("FAIL: no Inno Setup lines found")
    sys.exit(1)
sys.exit(1 if failed else 0)

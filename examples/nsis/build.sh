#!/usr/bin/env bash
# Builds the sample NSIS installer. usage: build.sh PAYLOAD OUTFILE
# PAYLOAD holds vorsel.exe, pelk.dll, pelkas.dll and x64/ with the 64-bit builds of both.
set -euo pipefail
payload=$(realpath "$1")
out=$(realpath -m "$2")
makensis -V2 -DPAYLOAD="$payload" -DOUTFILE="$out" "$(dirname "$0")/sample.nsi"

#!/usr/bin/env bash
# Builds the Inno Setup sample. usage: build.sh PAYLOAD OUTFILE [VERSION]
# PAYLOAD holds vorsel.exe, vorsel-check.exe, pelk.dll, pelkas.dll and x64/ with the 64-bit builds
# of both. VERSION is the product's, 1.0.0.3 unless given; a later one installs over it.
# Inno Setup's compiler (compiler.sh) runs under Wine, in a prefix of its own in build/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../.." && pwd -P)
payload=$(realpath "$1")
out=$(realpath -m "$2")
version=${3:-1.0.0.3}
iscc=$("$here/compiler.sh")

export WINEDEBUG=-all WINEPREFIX=$root/build/inno-prefix WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX" "$(dirname "$out")"
windows() { winepath -w "$1" 2>/dev/null; }
name=$(basename "$out" .exe)
# The compiler's output on a file, never through a pipe that Wine's services inherit.
log=$(mktemp)
trap 'rm -f "$log"; wineserver -k 2>/dev/null || true' EXIT
if ! wine "$iscc" /Q "/DPayload=$(windows "$payload")" "/DVersion=$version" "/O$(windows "$(dirname "$out")")" \
        "/F$name" "$(windows "$here/sample.iss")" >"$log" 2>&1 || [ ! -f "$out" ]; then
    cat "$log" >&2
    echo "build.sh: ISCC did not make $out" >&2
    exit 1
fi

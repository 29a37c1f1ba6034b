#!/usr/bin/env bash
# Puts together the suite kit: one folder, and a zip of it, that proves one build of vorsel.exe,
# and the vorsel-check.exe beside it, on any Windows machine with nothing from Linux
# (test/windows/kit/README.txt says what is in it).
# usage: make-kit.sh EXE OUT [BUILD_DIR]   writes OUT/vorsel-kit and OUT/vorsel-kit.zip
set -euo pipefail
cd "$(dirname "$0")/.."

# The file's Authenticode signature: none, or whether it verifies (SIGN_CAFILE names trust
# anchors for that).
signature() {
    local log
    log=$(mktemp)
    if osslsigncode verify -in "$1" ${SIGN_CAFILE:+-CAfile "$SIGN_CAFILE"} >"$log" 2>&1; then
        echo "signed, the signature verifies"
    elif grep -q "No signature found" "$log"; then
        echo "not signed"
    else
        echo "signed, the signature does not verify ($(grep -m1 -iE 'error|fail' "$log" | tr -d '\r'))"
    fi
    rm -f "$log"
}

exe=$(realpath "${1:?usage: make-kit.sh EXE OUT [BUILD_DIR]}")
out=${2:?usage: make-kit.sh EXE OUT [BUILD_DIR]}
build=${3:-build/windows-suite}
[ -f "$exe" ] || { echo "no such program: $exe" >&2; exit 2; }
check=$(dirname "$exe")/vorsel-check.exe
[ -f "$check" ] || { echo "no check program beside $exe: $check" >&2; exit 2; }
[ -f "$build/test/windows/windows_tests.exe" ] || { echo "no Windows suite in $build: make suite" >&2; exit 2; }

# A key is checked as make release checks it, before anything of an old kit is removed.
if [ -n "${SIGN_PKCS12:-}${SIGN_CERT:-}${SIGN_KEY:-}" ]; then
    fail() { echo "make-kit: $*" >&2; exit 1; }
    . scripts/signing-key.sh
    keys=$(umask 077 && mktemp -d)
    trap 'rm -rf "$keys"' EXIT
    signing_key "$keys"
fi

kit=$out/vorsel-kit
rm -rf "$kit" "$out/vorsel-kit.zip"
mkdir -p "$kit/suite" "$kit/installers"
suite=$build/test/windows
cp "$suite/windows_tests.exe" "$suite/child.exe" "$suite/guard_check.exe" "$suite/guard_stub.exe" "$kit/suite/"
cp -r "$suite/plugins" "$kit/suite/"
cp "$exe" "$kit/vorsel.exe"
cp "$check" "$kit/vorsel-check.exe"

# With a key, given as make release takes it, the suite's own programs and plug-ins are signed
# with it too: where application control trusts that key's publisher, they may run.
if [ -n "${SIGN_PKCS12:-}${SIGN_CERT:-}${SIGN_KEY:-}" ]; then
    signed=0
    while IFS= read -r -d '' file; do
        if ! osslsigncode sign "${sign_args[@]}" -h sha256 -n "vorsel suite kit" -in "$file" -out "$file.signed" \
            >"$out/sign.log" 2>&1; then
            rm -f "$file.signed"
            echo "cannot sign $file:" >&2
            tail -n 3 "$out/sign.log" >&2
            exit 1
        fi
        mv "$file.signed" "$file"
        signed=$((signed + 1))
    done < <(find "$kit/suite" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
    rm -rf "$keys"
    echo "signed the suite's $signed programs and plug-ins"
fi

# The sample installers, shipping this build of the program with the test plug-ins; and the
# same with a vorsel.exe that cannot be started (not an image at all), or that starts and ends
# without running to its end (the suite's child, which exits 100 given nothing), for the cases
# that show what the samples then do.
payloads=$(mktemp -d)
trap 'rm -rf "$payloads"' EXIT
for payload in good unstartable ended; do
    mkdir "$payloads/$payload"
    cp -r "$suite/plugins/." "$payloads/$payload/"
done
cp "$exe" "$payloads/good/vorsel.exe"
for payload in good unstartable ended; do
    cp "$check" "$payloads/$payload/vorsel-check.exe"
done
printf 'this is not a program\r\n' >"$payloads/unstartable/vorsel.exe"
cp "$suite/child.exe" "$payloads/ended/vorsel.exe"
log=$out/installers.log
if ! { examples/nsis/build.sh "$payloads/good" "$kit/installers/sample-setup.exe" &&
    examples/msi/build.sh "$payloads/good" "$kit/installers/sample.msi" &&
    examples/msi/build.sh "$payloads/good" "$kit/installers/sample-wrong.msi" wrong &&
    examples/msi/build.sh "$payloads/good" "$kit/installers/sample-upgrade.msi" right 1.1.0.0 &&
    examples/msi/build.sh "$payloads/good" "$kit/installers/sample-fourth.msi" right 1.0.0.4 &&
    examples/msi/build.sh "$payloads/good" "$kit/installers/sample-fails-later.msi" fails-later 1.1.0.0 &&
    examples/nsis/build.sh "$payloads/unstartable" "$kit/installers/sample-setup-unstartable.exe" &&
    examples/msi/build.sh "$payloads/unstartable" "$kit/installers/sample-unstartable.msi" &&
    examples/msi/build.sh "$payloads/ended" "$kit/installers/sample-ended.msi" &&
    examples/inno/build.sh "$payloads/good" "$kit/installers/sample-inno.exe" &&
    examples/inno/build.sh "$payloads/good" "$kit/installers/sample-inno-upgrade.exe" 1.1.0.0 &&
    examples/inno/build.sh "$payloads/unstartable" "$kit/installers/sample-inno-unstartable.exe"; } >"$log" 2>&1; then
    echo "the sample installers did not build:" >&2
    cat "$log" >&2
    exit 1
fi
cp examples/nsis/uninstall-silently.cmd examples/scripts/run-vorsel.cmd "$kit/installers/"
# Every program in the kit, read from its image: terminal-server aware, the suite's as invoked.
if ! python3 scripts/check-kit-images.py "$kit" >"$out/images.log" 2>&1; then
    echo "the kit's programs are not as Windows needs them:" >&2
    grep -v ': ok$' "$out/images.log" >&2
    exit 1
fi
cp test/windows/kit/run-suite.cmd test/windows/kit/make-sandbox.cmd "$kit/"
sed 's/$/\r/' test/windows/kit/README.txt >"$kit/README.txt"

# The judged file as it was when the kit was made; the suite checks that it still is.
version=$(python3 - "$exe" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(b"\xbd\x04\xef\xfe")  # VS_FIXEDFILEINFO's signature
if at < 0:
    print("unknown")
else:
    ms, ls = struct.unpack_from("<II", data, at + 8)
    print(f"{ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}")
PY
)
{
    echo "file $exe"
    echo "version $version"
    echo "sha256 $(sha256sum "$exe" | cut -d' ' -f1)"
    echo "signature $(signature "$exe")"
    echo "check sha256 $(sha256sum "$check" | cut -d' ' -f1)"
    echo "check signature $(signature "$check")"
} | sed 's/$/\r/' >"$kit/judged.txt"

python3 - "$out" <<'PY'
import os, sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(os.path.join(out, "vorsel-kit.zip"), "w", zipfile.ZIP_DEFLATED) as kit:
    for folder, _, files in sorted(os.walk(os.path.join(out, "vorsel-kit"))):
        for name in sorted(files):
            path = os.path.join(folder, name)
            kit.write(path, os.path.relpath(path, out))
PY
echo "kit: $kit and $out/vorsel-kit.zip, judging $exe (version $version)"

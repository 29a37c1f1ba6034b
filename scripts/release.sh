#!/usr/bin/env bash
# The release step: puts the built program and the check program built beside it into DIST with
# SHA256SUMS, and signs both with Authenticode (osslsigncode, SHA-256) when a key is given.
# usage: release.sh BUILT_EXE DIST
#
#   SIGN_PKCS12=file.p12                    key and certificate in one file, or
#   SIGN_CERT=cert.pem SIGN_KEY=key.pem     PEM files (the certificate file may hold the chain)
#   SIGN_PASSWORD_FILE=file                 the password of either, from a file; or
#   SIGN_PASSWORD=...                       from the environment
#   SIGN_TIMESTAMP_URL=http://...           an RFC 3161 timestamp server (optional)
#   SIGN_CAFILE=ca.pem                      trust anchors for checking the signature made
#                                           (default: the signing certificate file)
#   SIGN_TSA_CAFILE=ca.pem                  trust anchors for the timestamp (default: the system's)
#
# A signed release also holds SHA256SUMS.unsigned: the hashes of the same images without their
# signatures, which anyone can check after `osslsigncode remove-signature`. Whatever goes
# wrong, DIST is left as it was: everything is made aside and moved in at the end.
set -euo pipefail

exe=${1:?usage: release.sh BUILT_EXE DIST}
dist=${2:?usage: release.sh BUILT_EXE DIST}
check=$(dirname "$exe")/vorsel-check.exe
# Each program, and the description its signature carries: its own FileDescription.
programs=(vorsel.exe vorsel-check.exe)
declare -A description=(
    [vorsel.exe]="Outlook antivirus and antispam plugins reg/unreg application"
    [vorsel-check.exe]="Tells whether the Outlook plugins' registration is in step (reads only)"
)

fail() {
    echo "release: $*" >&2
    exit 1
}
[ -f "$exe" ] || fail "no built program at $exe"
[ -f "$check" ] || fail "no check program beside it at $check"

umask 077
stage=$(mktemp -d "${TMPDIR:-/tmp}/vorsel-release.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/unsigned" "$stage/signed" "$stage/out"
cp "$exe" "$stage/unsigned/vorsel.exe"
cp "$check" "$stage/unsigned/vorsel-check.exe"

. "$(dirname "$0")/signing-key.sh"

# What osslsigncode printed, without its progress lines, for an error message.
tool_error() {
    grep -vE '^(Succeeded|Failed|Connecting to )' "$1" | tail -n 3 >&2 || true
}

sign() { # PROGRAM
    local program=$1
    local timestamp=()
    if [ -n "${SIGN_TIMESTAMP_URL:-}" ]; then
        timestamp=(-ts "$SIGN_TIMESTAMP_URL")
    fi
    if ! osslsigncode sign "${sign_args[@]}" -h sha256 -n "${description[$program]}" "${timestamp[@]}" \
        -in "$stage/unsigned/$program" -out "$stage/signed/$program" >"$stage/sign.log" 2>&1; then
        tool_error "$stage/sign.log"
        if [ -n "${SIGN_TIMESTAMP_URL:-}" ] && grep -qiE 'connect|timestamp|resolve|http' "$stage/sign.log"; then
            fail "signing failed: the timestamp server $SIGN_TIMESTAMP_URL could not be used"
        fi
        fail "signing failed"
    fi

    local verify=(-CAfile "${SIGN_CAFILE:-$sign_cert}")
    if [ -n "${SIGN_TIMESTAMP_URL:-}" ]; then
        verify+=(-TSA-CAfile "${SIGN_TSA_CAFILE:-/etc/ssl/certs/ca-certificates.crt}")
    fi
    if ! osslsigncode verify "${verify[@]}" -in "$stage/signed/$program" >"$stage/verify.log" 2>&1; then
        tool_error "$stage/verify.log"
        fail "the signature just made on $program does not verify"
    fi
    # The promise made to packagers: without its signature, the file is the tested image.
    osslsigncode remove-signature -in "$stage/signed/$program" -out "$stage/stripped-$program" >/dev/null 2>&1 &&
        cmp -s "$stage/stripped-$program" "$stage/unsigned/$program" ||
        fail "the signed $program without its signature is not the unsigned image"
}

if [ -n "${SIGN_PKCS12:-}${SIGN_CERT:-}${SIGN_KEY:-}" ]; then
    signing_key "$stage"
    for program in "${programs[@]}"; do
        sign "$program"
        cp "$stage/signed/$program" "$stage/out/"
    done
    (cd "$stage/unsigned" && sha256sum "${programs[@]}") >"$stage/out/SHA256SUMS.unsigned"
    (cd "$stage/out" && sha256sum "${programs[@]}" SHA256SUMS.unsigned >SHA256SUMS)
    message="$dist/vorsel.exe and $dist/vorsel-check.exe are signed (Authenticode, SHA-256${SIGN_TIMESTAMP_URL:+, timestamped}); SHA256SUMS.unsigned holds the hashes of the images without their signatures"
else
    cp "$stage/unsigned/"*.exe "$stage/out/"
    (cd "$stage/out" && sha256sum "${programs[@]}" >SHA256SUMS)
    message="$dist/vorsel.exe and $dist/vorsel-check.exe are unsigned: no key given (SIGN_PKCS12, or SIGN_CERT and SIGN_KEY)"
fi
chmod 755 "$stage/out/"*.exe
chmod 644 "$stage/out/SHA256SUMS"*

# Only now is DIST touched: each file copied in beside its old self, then renamed over it.
(umask 022 && mkdir -p "$dist")
for file in "$stage/out/"*; do
    cp -p "$file" "$dist/.$(basename "$file").new"
done
for file in "$stage/out/"*; do
    mv -f "$dist/.$(basename "$file").new" "$dist/$(basename "$file")"
done
[ -f "$stage/out/SHA256SUMS.unsigned" ] || rm -f "$dist/SHA256SUMS.unsigned"
echo "$message"
sed 's/^/  /' "$dist/SHA256SUMS"

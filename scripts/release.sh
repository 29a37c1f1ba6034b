#!/usr/bin/env bash
# The release step: puts the built program into DIST with SHA256SUMS, and signs it with
# Authenticode (osslsigncode, SHA-256) when a key is given.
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
# A signed release also holds SHA256SUMS.unsigned: the hash of the same image without its
# signature, which anyone can check after `osslsigncode remove-signature`. Whatever goes
# wrong, DIST is left as it was: everything is made aside and moved in at the end.
set -euo pipefail

exe=${1:?usage: release.sh BUILT_EXE DIST}
dist=${2:?usage: release.sh BUILT_EXE DIST}
description="Outlook antivirus and antispam plugins reg/unreg application"

fail() {
    echo "release: $*" >&2
    exit 1
}
[ -f "$exe" ] || fail "no built program at $exe"

umask 077
stage=$(mktemp -d "${TMPDIR:-/tmp}/vorsel-release.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/unsigned.exe"

. "$(dirname "$0")/signing-key.sh"

# What osslsigncode printed, without its progress lines, for an error message.
tool_error() {
    grep -vE '^(Succeeded|Failed|Connecting to )' "$1" | tail -n 3 >&2 || true
}

sign() {
    signing_key "$stage"

    local timestamp=()
    if [ -n "${SIGN_TIMESTAMP_URL:-}" ]; then
        timestamp=(-ts "$SIGN_TIMESTAMP_URL")
    fi
    if ! osslsigncode sign "${sign_args[@]}" -h sha256 -n "$description" "${timestamp[@]}" \
        -in "$stage/unsigned.exe" -out "$stage/signed.exe" >"$stage/sign.log" 2>&1; then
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
    if ! osslsigncode verify "${verify[@]}" -in "$stage/signed.exe" >"$stage/verify.log" 2>&1; then
        tool_error "$stage/verify.log"
        fail "the signature just made does not verify"
    fi
    # The promise made to packagers: without its signature, the file is the tested image.
    osslsigncode remove-signature -in "$stage/signed.exe" -out "$stage/stripped.exe" >/dev/null 2>&1 &&
        cmp -s "$stage/stripped.exe" "$stage/unsigned.exe" ||
        fail "the signed file without its signature is not the unsigned image"
}

mkdir "$stage/out"
if [ -n "${SIGN_PKCS12:-}${SIGN_CERT:-}${SIGN_KEY:-}" ]; then
    sign
    cp "$stage/signed.exe" "$stage/out/vorsel.exe"
    printf '%s  vorsel.exe\n' "$(sha256sum <"$stage/unsigned.exe" | cut -d' ' -f1)" >"$stage/out/SHA256SUMS.unsigned"
    (cd "$stage/out" && sha256sum vorsel.exe SHA256SUMS.unsigned >SHA256SUMS)
    message="$dist/vorsel.exe is signed (Authenticode, SHA-256${SIGN_TIMESTAMP_URL:+, timestamped}); SHA256SUMS.unsigned holds the hash of the image without its signature"
else
    cp "$stage/unsigned.exe" "$stage/out/vorsel.exe"
    (cd "$stage/out" && sha256sum vorsel.exe >SHA256SUMS)
    message="$dist/vorsel.exe is unsigned: no key given (SIGN_PKCS12, or SIGN_CERT and SIGN_KEY)"
fi
chmod 755 "$stage/out/vorsel.exe"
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

#!/usr/bin/env bash
# Tests of the release step (scripts/release.sh) with a throwaway self-signed code-signing
# certificate: unsigned and signed releases, what a packager checks, and each bad input failing
# cleanly with the release folder untouched. Then a signed release made through make faces the
# Windows suite, and neither that, make nor make demo changes a release; the Click-to-Run
# demo shows what it says.
# usage: release-test.sh BUILT_EXE
set -uo pipefail
cd "$(dirname "$0")/.."

built=$(realpath "${1:?usage: release-test.sh BUILT_EXE}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorsel-release-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
ok() { passed=$((passed + 1)); }
bad() { echo "FAIL: $*"; failed=$((failed + 1)); }

# The signer, and the wrong ones.
keys=$work/keys
mkdir "$keys"
make_cert() { # NAME USAGE
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=vorsel release test $1" \
        -keyout "$keys/$1.key" -out "$keys/$1.pem" -addext "extendedKeyUsage=$2" \
        -addext "keyUsage=digitalSignature" >/dev/null 2>&1 || { echo "openssl cannot make a certificate"; exit 1; }
}
make_cert signer codeSigning
make_cert server serverAuth
make_cert other codeSigning
printf 'correct horse' >"$keys/password"
openssl pkcs12 -export -in "$keys/signer.pem" -inkey "$keys/signer.key" -out "$keys/signer.p12" \
    -passout "file:$keys/password" >/dev/null 2>&1 || { echo "openssl cannot make a PKCS#12 file"; exit 1; }
echo "not a key" >"$keys/junk.p12"

release() { # DIST [VAR=value ...]: runs the release step with only the given signing settings
    local dist=$1
    shift
    # No proxy: the unreachable timestamp server must be this machine's closed port, not a proxy's answer.
    env -u SIGN_PKCS12 -u SIGN_CERT -u SIGN_KEY -u SIGN_PASSWORD -u SIGN_PASSWORD_FILE -u SIGN_TIMESTAMP_URL \
        -u SIGN_CAFILE -u SIGN_TSA_CAFILE -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY "$@" \
        timeout 300 scripts/release.sh "$built" "$dist" >"$work/out.log" 2>"$work/err.log"
}

snapshot() { (cd "$1" && ls -l --time-style=+%s.%N && sha256sum -- *) 2>&1; }

# What a packager does with a signed release: check the sums, check the signature, strip it
# and compare with the unsigned image.
check_signed() { # DIST WHAT
    local dist=$1 what=$2 program description
    (cd "$dist" && sha256sum --quiet -c SHA256SUMS) || { bad "$what: SHA256SUMS does not check"; return; }
    for program in vorsel.exe vorsel-check.exe; do
        description='Outlook antivirus and antispam plugins reg/unreg application'
        [ "$program" = vorsel.exe ] || description="Tells whether the Outlook plugins' registration is in step (reads only)"
        osslsigncode verify -in "$dist/$program" -CAfile "$keys/signer.pem" >"$work/verify.log" 2>&1 ||
            { bad "$what: the signature of $program does not verify"; return; }
        grep -qF "$description" "$work/verify.log" || bad "$what: the signature of $program lacks its description"
        grep -qi 'sha256' "$work/verify.log" || bad "$what: $program: not a SHA-256 signature"
        mkdir -p "$work/stripped"
        osslsigncode remove-signature -in "$dist/$program" -out "$work/stripped/$program" >/dev/null 2>&1
        cmp -s "$work/stripped/$program" "$(dirname "$built")/$program" ||
            { bad "$what: $program without its signature is not the built image"; return; }
    done
    (cd "$work/stripped" && sha256sum --quiet -c "$dist/SHA256SUMS.unsigned") ||
        { bad "$what: SHA256SUMS.unsigned does not match the unsigned images"; return; }
    [ "$(wc -l <"$dist/SHA256SUMS.unsigned")" = 2 ] || bad "$what: SHA256SUMS.unsigned does not hold both programs"
    rm -rf "$work/stripped"
    ok
}

# Unsigned: the built image itself, and says so.
dist=$work/unsigned
if release "$dist"; then
    cmp -s "$dist/vorsel.exe" "$built" || bad "unsigned: dist/vorsel.exe is not the built image"
    cmp -s "$dist/vorsel-check.exe" "$(dirname "$built")/vorsel-check.exe" ||
        bad "unsigned: dist/vorsel-check.exe is not the built image"
    grep -q ' vorsel-check.exe$' "$dist/SHA256SUMS" || bad "unsigned: SHA256SUMS does not name vorsel-check.exe"
    (cd "$dist" && sha256sum --quiet -c SHA256SUMS) || bad "unsigned: SHA256SUMS does not check"
    [ ! -e "$dist/SHA256SUMS.unsigned" ] || bad "unsigned: SHA256SUMS.unsigned in an unsigned release"
    grep -q 'unsigned' "$work/out.log" || bad "unsigned: it does not say so"
    ok
else
    bad "unsigned release failed: $(cat "$work/err.log")"
fi

dist=$work/dist
release "$dist" SIGN_CERT="$keys/signer.pem" SIGN_KEY="$keys/signer.key" ||
    bad "signed with PEM files: $(cat "$work/err.log")"
check_signed "$dist" "PEM files"
release "$work/p12" SIGN_PKCS12="$keys/signer.p12" SIGN_PASSWORD_FILE="$keys/password" ||
    bad "signed with PKCS#12 and a password file: $(cat "$work/err.log")"
check_signed "$work/p12" "PKCS#12, password file"
release "$work/p12env" SIGN_PKCS12="$keys/signer.p12" SIGN_PASSWORD="correct horse" ||
    bad "signed with PKCS#12 and the password in the environment: $(cat "$work/err.log")"
check_signed "$work/p12env" "PKCS#12, password in the environment"

# After an unsigned release, no stale unsigned-image hash is left behind.
cp -r "$work/p12" "$work/resigned"
if release "$work/resigned" && [ ! -e "$work/resigned/SHA256SUMS.unsigned" ] && cmp -s "$work/resigned/vorsel.exe" "$built"; then
    ok
else
    bad "an unsigned release over a signed one left signed files"
fi

# Bad input: a clear error, and the release folder exactly as it was.
before=$(snapshot "$dist")
expect_failure() { # WHAT EXPECTED-WORDS VAR=value...
    local what=$1 words=$2
    shift 2
    if release "$dist" "$@"; then
        bad "$what: the release went ahead"
    elif ! grep -qiE "$words" "$work/err.log"; then
        bad "$what: unclear error: $(cat "$work/err.log")"
    elif [ "$(snapshot "$dist")" != "$before" ]; then
        bad "$what: the release folder changed"
    else
        ok
    fi
}
expect_failure "missing key" "SIGN_KEY: cannot read" SIGN_CERT="$keys/signer.pem" SIGN_KEY="$keys/absent.key"
expect_failure "missing PKCS#12" "SIGN_PKCS12: cannot read" SIGN_PKCS12="$keys/absent.p12" SIGN_PASSWORD_FILE="$keys/password"
expect_failure "not a PKCS#12 file" "not a PKCS#12" SIGN_PKCS12="$keys/junk.p12" SIGN_PASSWORD_FILE="$keys/password"
expect_failure "wrong password" "wrong password" SIGN_PKCS12="$keys/signer.p12" SIGN_PASSWORD="wrong"
expect_failure "no code-signing purpose" "not for code signing" SIGN_CERT="$keys/server.pem" SIGN_KEY="$keys/server.key"
expect_failure "key of another certificate" "does not match" SIGN_CERT="$keys/signer.pem" SIGN_KEY="$keys/other.key"
expect_failure "certificate without key" "go together" SIGN_CERT="$keys/signer.pem"
# Port 9 (discard) on this machine: nothing listens there, so the connection is refused.
expect_failure "unreachable timestamp server" "timestamp server" SIGN_CERT="$keys/signer.pem" \
    SIGN_KEY="$keys/signer.key" SIGN_TIMESTAMP_URL="http://127.0.0.1:9/"

# Through make, as a user does it: a signed release, then the suite on it, then make and make
# demo. None of them may touch a release: not that one, and not dist/.
signed=$work/made
env -u SIGN_PKCS12 -u SIGN_PASSWORD -u SIGN_PASSWORD_FILE -u SIGN_TIMESTAMP_URL -u SIGN_CAFILE -u SIGN_TSA_CAFILE \
    make --no-print-directory release DIST="$signed" SIGN_CERT="$keys/signer.pem" SIGN_KEY="$keys/signer.key" \
    >"$work/make.log" 2>&1 || bad "make release, signed: $(tail -n 5 "$work/make.log")"
made=$(snapshot "$signed")
shipped=$(snapshot dist)
echo "release checks: $passed passed, $failed failed"

# The whole suite has judged these bytes unsigned (make test's wine-test, before this); signed,
# they differ only by the certificate table, which the release checks above take off again. On
# the signed files the suite runs a few cases that start them and read their records, in each
# prefix: a bare machine, a 64-bit Outlook in either view and on Click-to-Run's Platform with the
# record on, two runs in a row, a made record's readers, the check after a run, the resources
# and the stack guard. The code-page runs are left out: the bytes that differ are no name's.
cases='*Machines*/bare_machine:*Machines*/both_installed_outlook_64_logged:*Machines*/office_in_64_bit_view_only_logged'
cases+=':*Machines*/click_to_run_x64_without_bitness_logged:Program.TwoRunsInARowStartTheSameCommands'
cases+=':Program.AMadeRecordOpensToReadersThatDoNotShareDeletion:CheckProgramTest.ARunThenACheckIsInStep'
cases+=':ImageTest.*:StackGuard.*'
SIGN_CAFILE="$keys/signer.pem" VORSEL_SUITE_FILTER="$cases" VORSEL_CODE_PAGE_RUNS=no \
    make --no-print-directory wine-test EXE="$signed/vorsel.exe" | tee "$work/wine.log"
suite=${PIPESTATUS[0]}
judged="judging $signed/vorsel.exe, sha256 $(sha256sum "$signed/vorsel.exe" | cut -d' ' -f1), signed, the signature verifies"
judging=$(grep '^judging ' "$work/wine.log")
check() { # WHAT COMMAND...
    local what=$1
    shift
    if "$@"; then ok; else bad "$what"; return 1; fi
}
check "the suite's first and last lines do not name the signed file: $judging" \
    test "$(head -n 1 <<<"$judging")" = "$judged" -a "$(tail -n 1 "$work/wine.log")" = "$judged"
# A kit made with the key: the suite's own programs and plug-ins carry its signature as well.
make --no-print-directory kit EXE="$signed/vorsel.exe" KIT="$work/signed-kit" SIGN_CERT="$keys/signer.pem" \
    SIGN_KEY="$keys/signer.key" >"$work/signed-kit.log" 2>&1 || bad "make kit with a key: $(tail -n 5 "$work/signed-kit.log")"
kit_files=0
kit_verified=0
while IFS= read -r -d '' file; do
    kit_files=$((kit_files + 1))
    osslsigncode verify -CAfile "$keys/signer.pem" -in "$file" >/dev/null 2>&1 && kit_verified=$((kit_verified + 1))
done < <(find "$work/signed-kit/vorsel-kit/suite" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
check "a kit made with a key has $kit_verified of its $kit_files suite programs and plug-ins signed with it" \
    test "$kit_files" -ge 8 -a "$kit_verified" -eq "$kit_files"
# A key that make release refuses, make kit refuses too, with the same reason, and keeps the kit
# it made before.
kit_before=$(snapshot "$work/signed-kit")
make --no-print-directory kit EXE="$signed/vorsel.exe" KIT="$work/signed-kit" SIGN_CERT="$keys/server.pem" \
    SIGN_KEY="$keys/server.key" >"$work/refused-kit.log" 2>&1
code=$?
check "make kit with a certificate not for code signing exited $code: $(tail -n 3 "$work/refused-kit.log")" \
    test "$code" -ne 0 -a -n "$(grep 'make-kit: the certificate is not for code signing' "$work/refused-kit.log")"
check "make kit with a key it refused changed the kit" test "$(snapshot "$work/signed-kit")" = "$kit_before"
for target in all demo c2r64; do
    args=("$target")
    [ "$target" != c2r64 ] || args=(demo MACHINE=c2r64)
    check "make ${args[*]} failed" make --no-print-directory "${args[@]}" >"$work/$target.log" 2>&1 ||
        tail -n 20 "$work/$target.log"
done
# The sample whose Office only Click-to-Run's Platform names 64-bit: both x64 builds, and why.
c2r_shown() {
    grep -Eq '^  pelk +register +64-bit ' "$work/c2r64.log" &&
        grep -Eq '^  pelkas +register +64-bit ' "$work/c2r64.log" &&
        grep -q "^  Outlook 64-bit, and what answered *yes, answered by Click-to-Run's Platform\$" "$work/c2r64.log"
}
check "make demo MACHINE=c2r64 does not show the x64 builds registered on Click-to-Run's Platform" c2r_shown
# The program prints nothing; what Wine 10's regsvr32 prints is shown as its own.
for target in demo c2r64; do
    check "make $target shows output of the program: $(grep '^  output' "$work/$target.log")" \
        grep -Eq '^  output of the program +none$' "$work/$target.log"
done
check "the signed release changed after wine-test, make and make demo" test "$(snapshot "$signed")" = "$made"
check "dist/ changed after wine-test, make and make demo" test "$(snapshot dist)" = "$shipped"

echo "release and make checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$suite" -eq 0 ]

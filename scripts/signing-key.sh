# The signing key as release.sh's usage names it (SIGN_PKCS12, or SIGN_CERT and SIGN_KEY, with
# SIGN_PASSWORD_FILE or SIGN_PASSWORD), checked before anything is signed. Sourced by release.sh
# and make-kit.sh, which define fail MESSAGE.
# signing_key FOLDER: FOLDER is private to the run and keeps the password file; sets sign_args,
# osslsigncode's arguments for the key, and sign_cert, the file whose first certificate signs.

readable() { # VARIABLE FILE
    [ -f "$2" ] && [ -r "$2" ] || fail "$1: cannot read $2"
}

signing_key() {
    local stage=$1 passfile=$1/password key_pub cert_pub
    if [ -n "${SIGN_PASSWORD_FILE:-}" ]; then
        readable SIGN_PASSWORD_FILE "$SIGN_PASSWORD_FILE"
        (umask 077 && cp "$SIGN_PASSWORD_FILE" "$passfile")
    else
        # Through a private file, never the command line, where every user could read it.
        (umask 077 && printf '%s' "${SIGN_PASSWORD:-}" >"$passfile")
    fi
    # openssl cannot read an empty password from a file.
    local passin=(-passin "file:$passfile")
    [ -s "$passfile" ] || passin=(-passin pass:)

    if [ -n "${SIGN_PKCS12:-}" ]; then
        [ -z "${SIGN_CERT:-}${SIGN_KEY:-}" ] || fail "give SIGN_PKCS12, or SIGN_CERT and SIGN_KEY, not both"
        readable SIGN_PKCS12 "$SIGN_PKCS12"
        sign_cert=$stage/cert.pem
        openssl pkcs12 -in "$SIGN_PKCS12" "${passin[@]}" -nokeys -out "$sign_cert" 2>"$stage/openssl.log" ||
            fail "SIGN_PKCS12: cannot open $SIGN_PKCS12: wrong password, or not a PKCS#12 file"
        key_pub=$(openssl pkcs12 -in "$SIGN_PKCS12" "${passin[@]}" -nocerts -nodes 2>/dev/null |
            openssl pkey -pubout 2>/dev/null) || fail "SIGN_PKCS12: $SIGN_PKCS12 holds no private key"
        sign_args=(-pkcs12 "$SIGN_PKCS12" -readpass "$passfile")
    else
        [ -n "${SIGN_CERT:-}" ] && [ -n "${SIGN_KEY:-}" ] || fail "SIGN_CERT and SIGN_KEY go together"
        readable SIGN_CERT "$SIGN_CERT"
        readable SIGN_KEY "$SIGN_KEY"
        sign_cert=$SIGN_CERT
        key_pub=$(openssl pkey -in "$SIGN_KEY" "${passin[@]}" -pubout 2>/dev/null) ||
            fail "SIGN_KEY: cannot read a private key from $SIGN_KEY (wrong password?)"
        sign_args=(-certs "$SIGN_CERT" -key "$SIGN_KEY")
        [ ! -s "$passfile" ] || sign_args+=(-readpass "$passfile")
    fi

    # The first certificate is the signer's.
    cert_pub=$(openssl x509 -in "$sign_cert" -noout -pubkey 2>/dev/null) || fail "no certificate in $sign_cert"
    [ "$cert_pub" = "$key_pub" ] || fail "the private key does not match the certificate"
    openssl x509 -in "$sign_cert" -noout -ext extendedKeyUsage 2>/dev/null | grep -q 'Code Signing' ||
        fail "the certificate is not for code signing (no Code Signing extended key usage)"
}

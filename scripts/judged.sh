# The line that names a judged file: its path, SHA-256 and Authenticode signature (none, or
# whether it verifies; SIGN_CAFILE names trust anchors for that). Sourced; judged_line EXE.
judged_signature() {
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

judged_line() {
    echo "judging $1, sha256 $(sha256sum "$1" | cut -d' ' -f1), $(judged_signature "$1")"
}

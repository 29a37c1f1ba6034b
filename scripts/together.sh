#!/usr/bin/env bash
# Runs commands side by side and reports each one whole, in the order given, once all have
# ended: make test's Wine runs spend most of their time waiting on Wine, each in its own prefix.
# Fails when any of them failed, naming it.
# usage: together.sh COMMAND... (each one string, run by bash)
set -uo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/vorsel-together.XXXXXX")
trap 'rm -rf "$work"' EXIT
pids=()
index=0
for command in "$@"; do
    bash -c "$command" >"$work/$index.log" 2>&1 </dev/null &
    pids+=($!)
    index=$((index + 1))
done
failed=0
index=0
for command in "$@"; do
    wait "${pids[$index]}"
    code=$?
    echo "$command"
    cat "$work/$index.log"
    if [ "$code" -ne 0 ]; then
        echo "together: $command failed (exit code $code)"
        failed=1
    fi
    index=$((index + 1))
done
exit $failed

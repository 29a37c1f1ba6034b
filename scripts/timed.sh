#!/usr/bin/env bash
# Runs a command of make test as it is, its output on the terminal, and notes how long it took
# in build/logs/times.txt, where step.sh notes its steps' times.
# usage: timed.sh NAME COMMAND...
set -uo pipefail
name=$1
shift
mkdir -p build/logs
start=$(date +%s)
"$@"
status=$?
[ "${MAKELEVEL:-}" != 1 ] || echo "$name $(($(date +%s) - start))" >>build/logs/times.txt
exit $status

#!/usr/bin/env bash
# One step of make in one line: what it does, then how long it took. Its whole output goes to
# build/logs/NAME.log; when the step fails, the end of that log is printed too. A step may add
# to its line through the descriptor STEP_LINE_FD names (a wait it had to make).
# usage: step.sh NAME WHAT COMMAND...
set -uo pipefail
name=$1 what=$2
shift 2
mkdir -p build/logs
log=build/logs/$name.log
start=$(date +%s)
printf '%s ... ' "$what"
STEP_LINE_FD=3 "$@" 3>&1 >"$log" 2>&1 </dev/null
status=$?
seconds=$(($(date +%s) - start))
# Only the steps of the make the user started, not of those its scripts start in turn.
[ "${MAKELEVEL:-}" != 1 ] || echo "$name $seconds" >>build/logs/times.txt
if [ $status -eq 0 ]; then
    echo "done in ${seconds} s"
else
    echo "failed after ${seconds} s (exit code $status); the end of $log:"
    tail -n 40 "$log"
fi
exit $status

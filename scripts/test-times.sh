#!/usr/bin/env bash
# The end of make test: each step's time, as step.sh and timed.sh noted them, and the whole run's
# from the clock make test started.
# usage: test-times.sh start | report
set -uo pipefail
mkdir -p build/logs
if [ "${1:-}" = start ]; then
    date +%s >build/logs/test-start
    : >build/logs/times.txt
    exit 0
fi
echo "time per step (s):"
awk '{ printf "  %-14s %5d\n", $1, $2 }' build/logs/times.txt
total=$(($(date +%s) - $(cat build/logs/test-start)))
printf 'make test took %d min %02d s\n' $((total / 60)) $((total % 60))

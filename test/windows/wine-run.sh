#!/bin/sh
# Runs one Windows program under Wine for CTest. Its output goes through a file: a Wine service
# started on the way would inherit a pipe and keep CTest waiting for the pipe's end.
out=$(mktemp)
wine "$@" >"$out" 2>&1 </dev/null
status=$?
cat "$out"
rm -f "$out"
exit $status

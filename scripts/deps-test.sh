#!/usr/bin/env bash
# `make` on a host that has none of the packages: from a fresh clone, with dpkg-query saying that
# nothing is installed and apt-get and dpkg only noting what they are asked, it must ask for the
# build's own packages and no more: no Wine, no i386 architecture, no apt source, no binfmt_misc.
# The build itself then runs with the tools this host has. It says one line a step, and when
# a step fails, the end of that step's log.
# usage: deps-test.sh
set -uo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d "${TMPDIR:-/tmp}/vorsel-deps-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in apt-get dpkg; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/asked.log"\n' "$tool" "$work" >"$work/bin/$tool"
done
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/"*

git clone --quiet . "$work/clone" || { echo "FAIL: cannot clone"; exit 1; }
sources=$(ls -l --time-style=+%s.%N /etc/apt/sources.list /etc/apt/sources.list.d 2>&1)
binfmt=$(ls /proc/sys/fs/binfmt_misc 2>&1)
PATH="$work/bin:$PATH" make -C "$work/clone" --no-print-directory >"$work/make.log" 2>&1
status=$?

failed=0
bad() { echo "FAIL: $*"; failed=1; }
[ $status -eq 0 ] || { bad "make failed"; tail -n 20 "$work/make.log"; }
[ -f "$work/clone/build/mingw32/vorsel.exe" ] || bad "make built no program"
[ ! -e "$work/clone/dist" ] || bad "make wrote dist/"
asked=$(grep -E '^apt-get( -o [^ ]+)* install ' "$work/asked.log" 2>/dev/null | sed 's/.*--no-install-recommends //' | tr ' ' '\n' | sort | tr '\n' ' ')
expected=$(scripts/install-deps.sh --list build | tr '\n' ' ')
[ "$asked" = "$expected" ] || bad "make asked apt for: ${asked:-nothing}; expected: $expected"
! grep -qE 'wine|i386|qemu' "$work/asked.log" || bad "make asked for Windows-running packages: $(cat "$work/asked.log")"
! grep -q '^dpkg ' "$work/asked.log" || bad "make changed dpkg's set-up: $(grep '^dpkg ' "$work/asked.log")"
[ "$(ls -l --time-style=+%s.%N /etc/apt/sources.list /etc/apt/sources.list.d 2>&1)" = "$sources" ] ||
    bad "make changed an apt source"
[ "$(ls /proc/sys/fs/binfmt_misc 2>&1)" = "$binfmt" ] || bad "make registered a binfmt_misc handler"

steps=$(grep -cvE '^(packages that .*|building .*) \.\.\. done in [0-9]+ s$|^built ' "$work/make.log")
[ "$steps" -eq 0 ] && [ "$(wc -l <"$work/make.log")" -le 4 ] ||
    bad "make said more than its steps: $(head -n 20 "$work/make.log")"

# Another package run holds apt's lock, with an fcntl lock as dpkg takes it: the step waits until
# it is let go and says so on its own line; a lock never let go is waited for only as long as the
# bound, and then apt is asked all the same, to report it.
hold() {
    python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "w"); fcntl.lockf(f, fcntl.LOCK_EX); open(sys.argv[2], "w").close(); time.sleep(float(sys.argv[3]))' \
        "$work/lock" "$work/locked" "$1" &
    holder=$!
    for _ in $(seq 100); do [ -e "$work/locked" ] && break; sleep 0.1; done
    rm -f "$work/locked"
}
deps_build() {
    : >"$work/asked.log"
    APT_LOCK_FILES="$work/lock" APT_LOCK_WAIT=$1 PATH="$work/bin:$PATH" \
        make -C "$work/clone" --no-print-directory deps-build >"$work/lock.log" 2>&1
}
hold 4
deps_build 60 || bad "make deps-build failed while waiting for the lock: $(cat "$work/lock.log")"
kill -0 "$holder" 2>/dev/null && bad "make went on while the lock was held"
grep -qx "packages that build needs, installing what is missing \.\.\. another package run holds apt's lock, waiting for it (at most 60 s) \.\.\. done in [0-9]* s" "$work/lock.log" &&
    [ "$(wc -l <"$work/lock.log")" -eq 1 ] || bad "the wait for the lock was not said on the step's line: $(cat "$work/lock.log")"
grep -qE '^apt-get( -o [^ ]+)* install ' "$work/asked.log" || bad "apt was not asked after the lock was let go"
hold 120
deps_build 3 || bad "make deps-build failed after the bounded wait: $(cat "$work/lock.log")"
kill -0 "$holder" 2>/dev/null || bad "the bounded wait outlasted a lock held for two minutes"
grep -qE '^apt-get( -o [^ ]+)* install ' "$work/asked.log" || bad "apt was not asked after the bounded wait"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

# An apt that fails: the step says so, with the end of its log, and make stops there.
printf '#!/bin/sh\necho "E: Unable to locate package $*" >&2\nexit 100\n' >"$work/bin/apt-get"
rm -rf "$work/clone/build"
PATH="$work/bin:$PATH" make -C "$work/clone" --no-print-directory >"$work/failed.log" 2>&1 && bad "make passed with apt failing"
grep -q '^packages that build needs, installing what is missing \.\.\. failed after [0-9]* s' "$work/failed.log" &&
    grep -q 'E: Unable to locate package' "$work/failed.log" && ! grep -q '^building ' "$work/failed.log" ||
    bad "a failed step did not show its log's end: $(cat "$work/failed.log")"

[ $failed -eq 0 ] && echo "make on a bare host asks apt for: $asked, in $(wc -l <"$work/make.log") lines"
exit $failed

#!/usr/bin/env bash
# Benchmark, not a test: prints figures, fails only when it cannot measure.
# - the size of the program (target: at most 160 KiB);
# - IsOutlook64Bit over Office keys of 10, 1,000 and 10,000 subkeys on the native stand-in
#   (the time per subkey should stay roughly flat: the cost grows linearly);
# - under Wine: the program against the floor program (test/bench/floor.c), and the probe over
#   a real Wine registry (scripts/wine-bench.py).
# usage: bench.sh [EXE [PAIRS]]   (EXE: build/mingw32/vorsel.exe unless named)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/utf8-locale.sh

exe=${1:-build/mingw32/vorsel.exe}
pairs=${2:-60}
size=$(stat -c %s "$exe")
awk -v e="$exe" -v s="$size" 'BEGIN { printf "%s: %d bytes (%.1f KiB; target at most 160 KiB)\n", e, s, s / 1024 }'

probe=$(build/bench/test/bench/probe_bench)
echo "$probe"

wine=$(scripts/wine-bench.py "$exe" build/mingw32/test/bench/floor.exe build/windows-suite/test/windows/plugins \
    build/windows-suite/test/bench/wine_probe_bench.exe "$pairs")
sed '/^figures:$/,$d' <<<"$wine"

echo
echo "figures:"
printf 'figure exe_size_bytes %d\n' "$size"
sed -E 's/.* ([0-9]+) subkeys: +([0-9]+) ns per call, +([0-9.]+) ns per subkey/figure probe_native_ns_per_subkey_\1 \3/' <<<"$probe"
grep '^figure ' <<<"$wine"

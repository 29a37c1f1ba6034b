#!/usr/bin/env bash
# Runs each libFuzzer target from the checked-in seeds.
# usage: fuzz.sh SECONDS      explore for that long per target; what a run learns stays in
#                             build/fuzz/corpus and is the start of the next run
#        fuzz.sh --replayable  a fixed number of runs with a fixed seed from the checked-in seeds
#                             alone, learning nothing: the same inputs every time (make test)
# A crash lands in build/fuzz/crashes and fails the run, which prints how to run it again. Turn
# each crash into a unit-test case.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz
mkdir -p "$build/crashes"
failed=0

for target in version_parse probes; do
    fuzzer=$build/test/fuzz/${target}_fuzzer
    seeds=test/fuzz/corpus/$target
    if [ "${1:-60}" = --replayable ]; then
        # About ten seconds each; the count, not the clock, ends the run, so it can be repeated.
        case $target in
        version_parse) runs=3000000 ;;
        probes) runs=100000 ;;
        esac
        scratch=$(mktemp -d)
        options=(-seed=1 -runs="$runs")
        corpus=("$scratch" "$seeds")
        echo "fuzzing $target: $runs runs from the seeds, seed 1"
    else
        scratch=
        options=(-max_total_time="${1:-60}")
        corpus=("$build/corpus/$target" "$seeds")
        mkdir -p "$build/corpus/$target"
        echo "fuzzing $target for ${1:-60}s"
    fi
    if ! "$fuzzer" "${options[@]}" -print_final_stats=0 -artifact_prefix="$build/crashes/${target}-" \
        "${corpus[@]}" >"$build/$target.log" 2>&1; then
        tail -n 30 "$build/$target.log"
        echo "replay: $fuzzer ${options[*]} \$(mktemp -d) $seeds   (or give it the crash file alone)"
        failed=1
    else
        grep -E '^Done [0-9]+ runs' "$build/$target.log" || true
    fi
    [ -z "$scratch" ] || rm -rf "$scratch"
done
exit $failed

#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) and cppcheck over the product code; both must be clean.
# clang-tidy reads the compile commands of the native build, which sees the Windows stand-in.
set -euo pipefail
cd "$(dirname "$0")/.."

db=build/native/compile_commands.json
[ -f "$db" ] || { echo "no $db: build the native preset first"; exit 1; }
# The program's own sources, by their place in this tree: the tree itself may lie in a folder
# named vorsel.
mapfile -t sources < <(grep -o '"file": *"[^"]*\.cpp"' "$db" | sed 's/.*"\([^"]*\)"$/\1/' |
    awk -v tree="$(pwd -P)/vorsel/" 'index($0, tree) == 1' | sort -u)
[ ${#sources[@]} -gt 0 ] || { echo "no source of the program in $db"; exit 1; }

echo "clang-tidy: ${#sources[@]} files"
clang-tidy --quiet -p build/native "${sources[@]}" 2> >(grep -vE 'warnings? generated' >&2)

echo "cppcheck: vorsel/"
# Newer cppcheck limits how many branches it follows unless told to follow them all.
exhaustive=()
help=$(cppcheck --help 2>&1 || true)
! grep -q -- '--check-level' <<<"$help" || exhaustive=(--check-level=exhaustive)
cppcheck --quiet --error-exitcode=1 --inline-suppr --std=c++17 --language=c++ "${exhaustive[@]}" \
    --enable=warning,style,performance,portability \
    -I test/standin/include -I vorsel vorsel
echo "static analysis clean"

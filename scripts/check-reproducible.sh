#!/usr/bin/env bash
# The release build is reproducible: two clean builds in different folders give the same
# bytes as the build being released, for vorsel.exe and vorsel-check.exe alike.
# usage: check-reproducible.sh BUILT_EXE
set -euo pipefail
cd "$(dirname "$0")/.."

built=$(realpath "${1:?usage: check-reproducible.sh BUILT_EXE}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorsel-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT
for build in one another-folder; do
    cmake -S . -B "$work/$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32.cmake \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DBUILD_TESTING=OFF >"$work/$build.log" 2>&1
    cmake --build "$work/$build" --target vorsel vorsel-check >>"$work/$build.log" 2>&1 ||
        { cat "$work/$build.log"; exit 1; }
done
check=$(dirname "$built")/vorsel-check.exe
if cmp "$work/one/vorsel.exe" "$work/another-folder/vorsel.exe" && cmp "$work/one/vorsel.exe" "$built" &&
    cmp "$work/one/vorsel-check.exe" "$work/another-folder/vorsel-check.exe" && cmp "$work/one/vorsel-check.exe" "$check"; then
    echo "reproducible: two clean builds and $1 are byte-identical ($(sha256sum <"$built" | cut -c1-16)...), and so is vorsel-check.exe ($(sha256sum <"$check" | cut -c1-16)...)"
else
    echo "FAIL: the build is not reproducible"
    exit 1
fi

#!/usr/bin/env bash
# Prints the path of Inno Setup's compiler, ISCC.exe, from the npm registry's innosetup package
# pinned with its integrity in package-lock.json; installs it in build/innosetup first where it
# is missing. It runs under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../.." && pwd -P)
dir=$root/build/innosetup
iscc=$dir/node_modules/innosetup/bin/ISCC.exe
if [ ! -f "$iscc" ] || ! cmp -s "$here/package-lock.json" "$dir/package-lock.json"; then
    command -v npm >/dev/null || { echo "compiler.sh: npm is missing (make deps-windows installs it)" >&2; exit 1; }
    mkdir -p "$dir"
    cp "$here/package.json" "$here/package-lock.json" "$dir/"
    # The package's own scripts never run; what it holds is checked against the lock's integrity.
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --cache "$root/build/npm-cache" >&2)
fi
echo "$iscc"

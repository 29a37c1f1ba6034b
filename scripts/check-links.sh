#!/usr/bin/env bash
# Every relative link and anchor in README.md, DEVELOPING.md and docs/, to a file or to a heading
# in this file or another, with remark-validate-links from the npm registry (pinned versions,
# installed under build/ and reused). It reads only the work tree: no link is fetched.
set -euo pipefail
cd "$(dirname "$0")/.."
export npm_config_cache=$PWD/build/npm-cache npm_config_update_notifier=false npm_config_fund=false \
    npm_config_audit=false
tools=$PWD/build/link-check
remark=$tools/node_modules/.bin/remark
if [ ! -x "$remark" ] || [ ! -d "$tools/node_modules/remark-validate-links" ]; then
    mkdir -p "$tools"
    (cd "$tools" && npm install --no-save --silent remark-cli@12.0.1 remark-validate-links@13.1.0)
fi
files=("$PWD/README.md" "$PWD/DEVELOPING.md")
[ ! -d docs ] || files+=("$PWD"/docs/*.md)
# remark finds its plugins beside itself; the files are named in full. --frail: a warning fails.
(cd "$tools" && "$remark" --use 'remark-validate-links=repository:false' --frail --quiet --no-stdout "${files[@]}") ||
    { echo "broken relative links or anchors: see above"; exit 1; }
echo "links valid: ${#files[@]} files"

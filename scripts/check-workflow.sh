#!/usr/bin/env bash
# The hosted CI workflows against the GitHub Actions workflow schema, with action-validator from
# the npm registry (a pinned version, cached under build/). The workflows themselves run only on
# the hosting service, not here.
set -euo pipefail
cd "$(dirname "$0")/.."
export npm_config_cache=$PWD/build/npm-cache npm_config_update_notifier=false npm_config_fund=false
for workflow in .github/workflows/*.yml; do
    npx --yes @action-validator/cli@0.6.0 "$workflow" || { echo "$workflow: not a valid workflow"; exit 1; }
done
echo "workflows valid: $(ls .github/workflows/*.yml | xargs -n1 basename | tr '\n' ' ')"

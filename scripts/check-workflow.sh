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
# The kit is made on the Debian that README names first, and the workflow says which.
first=$(grep -oE 'Debian [0-9]+ \([a-z]+\)' README.md | head -n 1) && [ -n "$first" ] || { echo "README names no Debian release"; exit 1; }
codename=$(sed 's/.*(\(.*\))/\1/' <<<"$first")
workflow=.github/workflows/windows-kit.yml
grep -qE "^ +container: debian:$codename\$" "$workflow" && grep -qF "made on $first" "$workflow" ||
    { echo "$workflow: the kit is not made on $first, the Debian README names first, or does not say so"; exit 1; }
# Every job has a time limit: a hosted job without one may run for six hours.
for workflow in .github/workflows/*.yml; do
    python3 - "$workflow" <<'PY' || exit 1
import re, sys
text = open(sys.argv[1]).read()
jobs = text.split("\njobs:\n", 1)[1]
names = re.findall(r"^  ([A-Za-z0-9_-]+):\s*$", jobs, re.M)
bodies = re.split(r"^  [A-Za-z0-9_-]+:\s*$", jobs, flags=re.M)[1:]
missing = [name for name, body in zip(names, bodies) if not re.search(r"^    timeout-minutes: [1-9][0-9]*\s*$", body, re.M)]
if missing or not names:
    sys.exit(f"{sys.argv[1]}: jobs without timeout-minutes: {', '.join(missing) or 'no jobs found'}")
# The suite's step ends at least ten minutes before its job, and the results are kept after it
# whatever happened: a job cancelled at its own limit may keep nothing.
for name, body in zip(names, bodies):
    steps = re.split(r"^      - ", body, flags=re.M)
    runs = [i for i, step in enumerate(steps) if "run-suite.cmd" in step]
    if not runs:
        continue
    job = int(re.search(r"^    timeout-minutes: ([0-9]+)", body, re.M).group(1))
    step = re.search(r"^        timeout-minutes: ([0-9]+)\s*$", steps[runs[0]], re.M)
    if not step or int(step.group(1)) > job - 10:
        sys.exit(f"{sys.argv[1]}: job {name}: the suite's step has no timeout-minutes at least 10 below the job's {job}")
    if not any(re.search(r"^        if: always\(\)\s*$", later, re.M) and "upload-artifact" in later
               for later in steps[runs[0] + 1:]):
        sys.exit(f"{sys.argv[1]}: job {name}: no step after the suite's keeps the results if: always()")
PY
done
# GitHub's Arm64 Windows image serves public repositories only: the job names it only where the
# repository is not private, and in no other way.
python3 - "$workflow" <<'PY' || exit 1
import re, sys
text = open(sys.argv[1]).read()
guarded = re.compile(r"fromJSON\(github\.event\.repository\.private && '(\[[^']*\])' \|\| '(\[[^']*\])'\)")
uses = [line for line in text.splitlines() if "windows-11-arm" in line and not line.lstrip().startswith("#")]
for line in uses:
    match = guarded.search(line)
    if not match or "windows-11-arm" in match.group(1) or "windows-11-arm" not in match.group(2):
        sys.exit(f"{sys.argv[1]}: windows-11-arm named where a private repository would run it: {line.strip()}")
PY
echo "workflows valid: $(ls .github/workflows/*.yml | xargs -n1 basename | tr '\n' ' ')"

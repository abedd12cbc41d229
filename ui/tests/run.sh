#!/usr/bin/env bash
# Runs every browser test of the installer page against Debian's chromium, in its headless shell.
# Installs the npm dependencies first when they are missing or out of date, exits non-zero on any
# failure, and always ends with the line "N passed, N failed".
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here" || exit 1

finish() {
  echo "$1 passed, $2 failed"
  exit "$3"
}

if [ ! -x /usr/bin/chromium-headless-shell ]; then
  echo "run.sh: /usr/bin/chromium-headless-shell is missing (apt-get install chromium-headless-shell)" >&2
  finish 0 1 1
fi

installed_matches_lock() {
  node -e '
    const want = require("./package-lock.json").packages["node_modules/playwright-core"].version;
    const have = require("./node_modules/playwright-core/package.json").version;
    process.exit(want === have ? 0 : 1);
  ' 2>/dev/null
}

if ! installed_matches_lock; then
  if ! npm ci --no-audit --no-fund --loglevel=error; then
    echo "run.sh: npm ci failed" >&2
    finish 0 1 1
  fi
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT

# As many test files at a time as there are processors to run them (each drives a browser of its
# own); the star is drawn once in every file but its own, so a file mostly waits on its browser.
node --test --test-reporter=tap --test-concurrency="$(nproc)" ./*.test.js | tee "$log"
status=${PIPESTATUS[0]}

count() {
  grep -E "^# $1 [0-9]+$" "$log" | tail -n 1 | awk '{print $3}'
}
passed="$(count pass)"
failed="$(count fail)"
cancelled="$(count cancelled)"
if [ -z "$passed" ] || [ -z "$failed" ]; then
  echo "run.sh: the test runner gave no summary" >&2
  finish "${passed:-0}" "$(( ${failed:-0} + 1 ))" 1
fi
failed=$(( failed + ${cancelled:-0} ))

if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
  echo "run.sh: the test runner exited with status $status" >&2
  finish "$passed" 1 1
fi
if [ "$failed" -ne 0 ]; then
  finish "$passed" "$failed" 1
fi
finish "$passed" 0 0

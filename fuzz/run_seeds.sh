#!/usr/bin/env bash
# Runs a fuzz target over its seeds, then on inputs derived from them, for a fixed number of runs
# with a fixed seed. Inputs it finds go to a fresh folder, never among the seeds; an input that
# breaks a property is kept beside it as crash-<hash>.
# Usage: run_seeds.sh TARGET SEED_DIR WORK_DIR RUNS
set -euo pipefail
target=$1 seeds=$2 work=$3 runs=$4
rm -rf "$work/found"
mkdir -p "$work/found"
exec "$target" -runs="$runs" -seed=1 -artifact_prefix="$work/" "$work/found" "$seeds"

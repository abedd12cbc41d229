#!/usr/bin/env bash
# The whole install as a person does it, against a loopback release server with a signed demo
# release: the real program on its own X display, clicked with xdotool and read from screenshots.
#   e2e_install_test.sh SOURCE_DIR BUILD_DIR TARGET PROGRAM WORK_DIR ARTEFACT_DIR [SETTING...]
#
# The program reads its release address, its public key and the system Applications folder only
# from constants built into it. TARGET (its file PROGRAM) is the program of BUILD_DIR linked with
# settings of its own: this test writes them with write_settings.cmake (SETTING... are the -D
# arguments it needs besides the three made here: the template, the output and the fixed values)
# and builds TARGET, which recompiles the settings when they changed. WORK_DIR keeps the demo
# signing key and the server's port between runs; WORK_DIR/scratch (home, temporary and
# Applications folders) is made afresh each run; the screenshots worth keeping go to ARTEFACT_DIR.
set -euo pipefail

source_dir=$1 build=$2 target=$3 program=$4 work=$5 artefacts=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)

release=$work/release
scratch=$work/scratch
rm -rf "$scratch"
mkdir -p "$release" "$scratch/home" "$scratch/tmp" "$scratch/Applications" "$artefacts"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$scratch"/server.err "$scratch"/build.log; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

# The archive goes out in about six seconds, so the download screen can be watched.
python3 "$here/release_server.py" "$release/server" "$work/port" "$scratch/requests.log" 6 \
  >"$scratch/server.out" 2>"$scratch/server.err" &
pids+=($!)
deadline=$((SECONDS + 30))
until grep -q '^listening ' "$scratch/server.out" 2>/dev/null; do
  kill -0 "${pids[0]}" 2>/dev/null || fail "the release server ended at start"
  [ "$SECONDS" -ge "$deadline" ] && fail "the release server did not start"
  sleep 0.1
done
port=$(awk '/^listening /{print $2; exit}' "$scratch/server.out")
base_url="http://127.0.0.1:$port"
bash "$source_dir/scripts/demo-release" "$release" "$base_url" 1.0.0 >/dev/null ||
  fail "the demo release could not be made"

echo "building $target for $base_url in $build"
cmake "$@" -DVORLY_RELEASE_BASE_URL="$base_url" \
  -DVORLY_SIGNING_PUBLIC_KEY="$(base64 -w0 "$release/keys/demo.pub")" \
  -DVORLY_SYSTEM_APPLICATIONS_DIR="$scratch/Applications" -P "$here/write_settings.cmake" \
  >"$scratch/build.log" 2>&1 || fail "writing the program's settings failed"
cmake --build "$build" --target "$target" >>"$scratch/build.log" 2>&1 ||
  fail "building the program failed"

"$source_dir/scripts/with-display" bash "$here/e2e_window_steps.sh" \
  "$program" "$scratch" "$release" "$artefacts"

#!/usr/bin/env bash
# Without a display the application cannot be built: the program writes exactly one line on
# standard error and ends with status 0; with its standard streams closed it still ends with 0.
#   no_display_test.sh PROGRAM
set -euo pipefail
program=$1
run() { env -u DISPLAY -u WAYLAND_DISPLAY HOME="${TMPDIR:-/tmp}" "$@"; }

status=0
stderr=$(run "$program" 2>&1 >/dev/null) || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: status $status" >&2; exit 1; }
expected="Vorly Setup could not open its window: failed to initialize GTK: no display is set"
[ "$stderr" = "$expected" ] || { echo "FAIL: standard error was: $stderr" >&2; exit 1; }
[ "$(run "$program" 2>&1 >/dev/null | wc -l)" -eq 1 ] || { echo "FAIL: not exactly one line" >&2; exit 1; }

status=0
run "$program" <&- >&- 2>&- || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: with closed standard streams the status was $status" >&2; exit 1; }

echo "no-display test passed"

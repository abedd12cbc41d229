#!/usr/bin/env bash
# Nothing light shows before the page paints (run under scripts/with-display):
#   first_frame_test.sh PROGRAM
# The page's web process is stopped (SIGSTOP) the moment it is started, so the window maps and
# stays as it is before any page paint however slow or fast the machine is. A screenshot taken as
# soon as the window is mapped must then be #090a0e in every pixel of the window's inside. Once the
# web process is let go on (SIGCONT), the page must paint, which shows the screenshot was not of a
# window that never draws anything.
set -euo pipefail

program=$1
# shellcheck source=../../../../scripts/lib/background.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../../scripts/lib/background.sh"

fail() {
  echo "FAIL: $*" >&2
  [ -s "$scratch/program.err" ] && { echo "--- program's standard error" >&2; cat "$scratch/program.err" >&2; }
  exit 1
}

mkdir -p "$scratch/home" "$scratch/tmp"
# The release lookup goes to a proxy that is not there and fails; the page paints regardless.
env -u NO_PROXY -u no_proxy HOME="$scratch/home" TMPDIR="$scratch/tmp" ALL_PROXY=http://127.0.0.1:9 \
  all_proxy=http://127.0.0.1:9 "$program" >"$scratch/program.out" 2>"$scratch/program.err" &
program_pid=$!
pids+=("$program_pid")

# Watches the program's children every millisecond and stops its web process as soon as it
# exists, long before that process can have loaded its libraries, let alone painted.
web_pid=$(python3 - "$program_pid" <<'EOF'
import glob, os, signal, sys, time
program = sys.argv[1]
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    for children in glob.glob(f"/proc/{program}/task/*/children"):
        try:
            pids = open(children).read().split()
        except OSError:
            continue
        for pid in pids:
            try:
                name = open(f"/proc/{pid}/comm").read().strip()
            except OSError:
                continue
            if name.startswith("WebKitWebProces"):
                os.kill(int(pid), signal.SIGSTOP)
                print(pid)
                sys.exit(0)
    if not os.path.exists(f"/proc/{program}"):
        sys.exit("the program ended")
    time.sleep(0.001)
sys.exit("no web process was started")
EOF
) || fail "the web process could not be stopped"
pids+=("$web_pid")

window_id=""
find_window() { window_id=$(xdotool search --onlyvisible --name '^Vorly Setup$' 2>/dev/null | head -n1); [ -n "$window_id" ]; }
deadline=$((SECONDS + 60))
until find_window; do
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window appeared"
  [ "$SECONDS" -ge "$deadline" ] && fail "no window named \"Vorly Setup\" appeared"
  sleep 0.01
done
import -window root "$scratch/first.png"

inside() { # -> WIDTHxHEIGHT+X+Y of the window's inside
  xwininfo -id "$window_id" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Width:/{w=$NF} /Height:/{h=$NF} END{printf "%sx%s+%s+%s", w, h, x, y}'
}
area=$(inside)
# Every distinct colour of the window's inside with its pixel count, most frequent first.
colours() { convert "$1" -crop "$area" +repage -format %c histogram:info:- | sort -rn; }
first=$(colours "$scratch/first.png")
if [ "$(printf '%s\n' "$first" | wc -l)" -ne 1 ] || ! printf '%s' "$first" | grep -qi '#090A0E'; then
  cp "$scratch/first.png" "${VORLY_TEST_ARTIFACTS:-$scratch}/first-frame.png" 2>/dev/null || true
  fail "before the page painted, the window ($area) was not #090a0e throughout:
$(printf '%s\n' "$first" | head -n 5)"
fi

kill -CONT "$web_pid"
painted() {
  import -window root "$scratch/later.png" 2>/dev/null
  [ "$(colours "$scratch/later.png" | wc -l)" -ge 200 ]
}
deadline=$((SECONDS + 60))
until painted; do
  [ "$SECONDS" -ge "$deadline" ] && fail "the page never painted once its web process went on"
  sleep 0.1
done
echo "first-frame test passed: the window was #090a0e until the page painted"

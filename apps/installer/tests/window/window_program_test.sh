#!/usr/bin/env bash
# The program's real window on an X display with a window manager (run under scripts/with-display):
#   window_program_test.sh PROGRAM RELEASE_BASE_URL
# - a standard input closed at start is reopened on /dev/null;
# - the window "Vorly Setup" appears, centred, at 640 x 400, and keeps that size when resized;
# - the page loads from the built-in assets: its first release_info reaches the release server
#   (through a loopback proxy from the environment, which records the request, so the program
#   runs with its built-in release address unchanged);
# - a screenshot of the window is not blank; pressing on the page's header and moving moves it;
# - closing the window (with the window manager's close, and with the page's own Close button)
#   ends the process with status 0.
# Every wait has a deadline; nothing depends on how fast a step is.
set -euo pipefail

program=$1
base_url=$2
# shellcheck source=../../../../scripts/lib/background.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../../scripts/lib/background.sh"
keep_dir=${VORLY_TEST_ARTIFACTS:-$scratch}
# Some of the waits below take a screenshot at each try.
wait_step=0.1

fail() {
  echo "FAIL: $*" >&2
  for f in "$scratch"/program-*.err "$scratch/requests.log"; do
    [ -s "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  exit 1
}

# The loopback server: records every request line; acts as the proxy the environment names.
python3 - "$scratch" <<'EOF' &
import http.server, sys
scratch = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def record(self):
        with open(scratch + "/requests.log", "a") as log:
            log.write(f"{self.command} {self.path}\n")
    def refuse(self):
        self.record()
        self.send_response(502)
        self.send_header("Content-Length", "0")
        self.end_headers()
    do_CONNECT = do_GET = do_HEAD = refuse
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(scratch + "/port.tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(scratch + "/port.tmp", scratch + "/port")
server.serve_forever()
EOF
pids+=($!)
wait_for 30 test -s "$scratch/port" || fail "the loopback server did not start"
proxy="http://127.0.0.1:$(cat "$scratch/port")"
release_host=$(printf '%s' "$base_url" | sed -E 's#^[a-z]+://([^/]+).*#\1#')

mkdir -p "$scratch/home" "$scratch/tmp"
run_env=(env -u NO_PROXY -u no_proxy -u ALL_PROXY -u all_proxy HOME="$scratch/home"
  TMPDIR="$scratch/tmp" HTTPS_PROXY="$proxy" https_proxy="$proxy" HTTP_PROXY="$proxy"
  http_proxy="$proxy")

window_id=""
start_program() { # NAME
  # Standard input is closed, as it may be when a desktop starts a program.
  "${run_env[@]}" "$program" <&- >"$scratch/program-$1.out" 2>"$scratch/program-$1.err" &
  program_pid=$!
  pids+=("$program_pid")
  find_window() { window_id=$(xdotool search --onlyvisible --name '^Vorly Setup$' | head -n1); [ -n "$window_id" ]; }
  local deadline=$((SECONDS + 60))
  until find_window 2>/dev/null; do
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window appeared"
    [ "$SECONDS" -ge "$deadline" ] && fail "no window named \"Vorly Setup\" appeared"
    sleep 0.1
  done
}

geometry() { # -> x y width height of the window's inside
  xwininfo -id "$window_id" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'
}

wait_for_exit() { # NAME -> checks the status is 0
  local deadline=$((SECONDS + 60))
  while kill -0 "$program_pid" 2>/dev/null; do
    [ "$SECONDS" -ge "$deadline" ] && fail "$1: the program did not end after its window was closed"
    sleep 0.1
  done
  local status=0
  wait "$program_pid" || status=$?
  [ "$status" -eq 0 ] || fail "$1: the program ended with status $status"
}

# --- first run: size, page, screenshot, drag, window manager's close -------------------------
start_program first
# The closed standard input was reopened on /dev/null before anything else could take its number.
[ "$(readlink "/proc/$program_pid/fd/0")" = /dev/null ] ||
  fail "standard input is $(readlink "/proc/$program_pid/fd/0"), not /dev/null"
read -r x y width height < <(geometry)
[ "$width" = 640 ] && [ "$height" = 400 ] || fail "the window is ${width}x${height}, not 640x400"
read -r screen_w screen_h < <(xwininfo -root | awk '/Width:/{w=$NF} /Height:/{h=$NF} END{print w, h}')
# Centred: exactly across; down, the window manager's title bar shifts the inside a little.
centre_x=$((x + width / 2)); centre_y=$((y + height / 2))
[ $((centre_x - screen_w / 2)) -ge -2 ] && [ $((centre_x - screen_w / 2)) -le 2 ] ||
  fail "the window is not centred across (inside at x=$x)"
[ $((centre_y - screen_h / 2)) -ge -40 ] && [ $((centre_y - screen_h / 2)) -le 40 ] ||
  fail "the window is not centred down (inside at y=$y)"

xdotool windowsize "$window_id" 900 700
sleep 1 # the window manager answers the request asynchronously
read -r _ _ width height < <(geometry)
[ "$width" = 640 ] && [ "$height" = 400 ] || fail "the window was resized to ${width}x${height}"

release_requested() { grep -qF "$release_host" "$scratch/requests.log"; }
wait_for 60 release_requested || fail "the page's release_info never reached the release server"

colours_in_window() {
  import -window root "$scratch/screen.png" 2>/dev/null
  read -r x y width height < <(geometry)
  local n
  n=$(convert "$scratch/screen.png" -crop "${width}x${height}+${x}+${y}" +repage -format %k info:)
  [ "$n" -ge 200 ]
}
wait_for 60 colours_in_window || fail "the window shows no page (screenshot in $scratch)"
cp "$scratch/screen.png" "$keep_dir/window-screenshot.png" 2>/dev/null || true

# Press on the header's drag region and move: the window follows the pointer.
read -r x0 y0 _ _ < <(geometry)
xdotool mousemove $((x0 + 320)) $((y0 + 23)) mousedown 1
moved=""
for step in $(seq 1 100); do
  xdotool mousemove $((x0 + 320 + step)) $((y0 + 23 + step / 2))
  read -r x1 y1 _ _ < <(geometry)
  if [ "$x1" -gt "$x0" ] && [ "$step" -ge 40 ]; then moved=yes; break; fi
  sleep 0.05
done
xdotool mouseup 1
[ -n "$moved" ] || fail "pressing on the header and moving did not move the window"
read -r _ _ width height < <(geometry)
[ "$width" = 640 ] && [ "$height" = 400 ] || fail "dragging changed the size to ${width}x${height}"

xdotool windowactivate --sync "$window_id" key --clearmodifiers alt+F4
wait_for_exit "window manager's close"

# --- second run: the page's own Close button (cancel_install, then close) --------------------
: >"$scratch/requests.log"
start_program second
wait_for 60 release_requested || fail "second run: release_info never reached the release server"
wait_for 60 colours_in_window || fail "second run: the window shows no page"
read -r x y width _ < <(geometry)
# The page's Close button: the last button of its 46-pixel header, 10 pixels from the right.
xdotool mousemove $((x + width - 25)) $((y + 23)) click 1
wait_for_exit "the page's Close button"

echo "window test passed; screenshot: $keep_dir/window-screenshot.png"

#!/usr/bin/env bash
# The clicks of the end-to-end test, on an X display with a window manager (run under
# scripts/with-display by e2e_install_test.sh):
#   e2e_window_steps.sh PROGRAM SCRATCH RELEASE_DIR ARTEFACT_DIR
# PROGRAM was built with SCRATCH/Applications as its system Applications folder and the loopback
# server of RELEASE_DIR/server as its release server.
#
# 1. Install: the welcome screen shows the release, a click on Install downloads, checks and
#    installs it; the screens are read from screenshots taken while it runs.
# 2. The bundle is in SCRATCH/Applications, the same as the one in the archive.
# 3. Open Vorly: the installed program starts with "--start-with-computer" and Setup exits with 0.
# 4. Again with the served archive's bytes changed under its old signature: the failed screen
#    gives the signature text, and the installed copy is left exactly as it was.
# Every wait has a deadline; nothing depends on how fast a step is. Screens that pass too quickly
# to be caught on a screenshot are reported, not required.
set -euo pipefail

program=$1 scratch=$2 release=$3 artefacts=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=screen.sh
source "$here/screen.sh"

apps=$scratch/Applications
bundle=$apps/Vorly.app
desktop_exe=$bundle/Contents/MacOS/vorly-desktop
archive=$release/server/download/Vorly_1.0.0.app.tar.gz
archive_mb=$(stat -c %s "$archive" | awk '{printf "%.1f", $1 / 1000000}')
welcome_line="Version 1.0.0 for Windows, $archive_mb MB"
signature_text="The download did not match Vorly's signature, so it was not installed. Try again."

pids=()
# The desktop programs that Open Vorly started: found by their executable, as they are not ours.
started_desktops() {
  local pid
  for pid in $(pgrep -x vorly-desktop || true); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$desktop_exe" ] && echo "$pid"
  done
  return 0
}
cleanup() {
  [ -n "${frames_dir:-}" ] && touch "$frames_dir/stop"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for pid in $(started_desktops); do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$scratch"/program-*.err "$scratch/requests.log"; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  echo "screenshots: $artefacts; all of them, and the frames read: $scratch" >&2
  exit 1
}

# Lower case without blanks: OCR may drop or add a space, and a long line may wrap.
squeeze() { tr '[:upper:]' '[:lower:]' | tr -d '[:space:]'; }

window_id="" program_pid=""
start_program() { # RUN
  # The loopback server must be reached directly, whatever proxies the test's caller names.
  env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u all_proxy \
    -u no_proxy -u NO_PROXY HOME="$scratch/home" TMPDIR="$scratch/tmp" \
    "$program" >"$scratch/program-$1.out" 2>"$scratch/program-$1.err" &
  program_pid=$!
  pids+=("$program_pid")
  local deadline=$((SECONDS + 60))
  window_id=""
  until [ -n "$window_id" ]; do
    window_id=$(xdotool search --onlyvisible --name '^Vorly Setup$' 2>/dev/null | head -n1 || true)
    kill -0 "$program_pid" 2>/dev/null || fail "run $1: the program ended before its window appeared"
    [ "$SECONDS" -ge "$deadline" ] && fail "run $1: no window named \"Vorly Setup\" appeared"
    sleep 0.1
  done
}

shot() { # FILE
  import -window "$window_id" "$1" 2>/dev/null
}

# Clicks at a point given in the window's own pixels.
click_at() { # X Y
  local wx wy
  read -r wx wy < <(xwininfo -id "$window_id" |
    awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x, y}')
  xdotool mousemove $((wx + $1)) $((wy + $2)) click 1
}

# Waits until the window's heading reads HEADING, and its line LINE when one is given; leaves
# that screenshot in FILE. Fails when a final screen (ready or failed) shows anything else: another
# heading at once, another line when OCR has read it so a few times over.
wait_for_screen() { # RUN FILE SECONDS HEADING [LINE]
  local run=$1 file=$2 deadline=$((SECONDS + $3)) heading=$4 line=${5:-} text="" read_heading
  local other_line=0
  while :; do
    kill -0 "$program_pid" 2>/dev/null || fail "run $run: the program ended while waiting for \"$heading\""
    if shot "$file"; then
      text=$(read_copy "$file")
      read_heading=$(head -n1 <<<"$text")
      if [ "$read_heading" = "$heading" ]; then
        [ -z "$line" ] || [ "$(tail -n +2 <<<"$text" | squeeze)" = "$(squeeze <<<"$line")" ] && return 0
      fi
      case $read_heading in
        "Vorly is ready" | "Vorly did not install")
          [ "$read_heading" = "$heading" ] ||
            fail "run $run: waiting for \"$heading\", the window reads: $(tr '\n' '/' <<<"$text")"
          other_line=$((other_line + 1))
          [ "$other_line" -lt 5 ] ||
            fail "run $run: waiting for \"$line\", the window reads: $(tr '\n' '/' <<<"$text")" ;;
      esac
    fi
    [ "$SECONDS" -ge "$deadline" ] &&
      fail "run $run: the window never read \"$heading${line:+ / $line}\"; last read: $(tr '\n' '/' <<<"$text")"
    sleep 0.3
  done
}

# The label of the screen's main key, without the arrow at its right end; fails without one.
main_key_label() { # SCREENSHOT
  local boxes top bottom left right
  boxes=$(key_boxes "$1")
  [ -n "$boxes" ] || return 1
  read -r _ top bottom left right <<<"$boxes"
  [ "$right" -gt "$left" ] || return 1
  convert "$1" -crop "$((right - left - 14))x$((bottom - top))+$((left + 4))+$top" +repage \
    -colorspace Gray -negate -resize 400% -threshold 25% png:- |
    OMP_THREAD_LIMIT=1 tesseract - - --psm 7 2>/dev/null | sed -e 's/[^[:alnum:]]*$//' -e 's/^ *//'
}

# Clicks the screen's main key after reading its label, as a person would.
click_main_key() { # RUN SCREENSHOT LABEL
  local label centre
  label=$(main_key_label "$2") || fail "run $1: no main key on the screen ($2)"
  [ "$label" = "$3" ] || fail "run $1: the main key reads \"$label\", not \"$3\" ($2)"
  centre=$(main_key_centre "$2")
  click_at $centre
}

# Screenshots of the window as fast as they can be taken, until DIR/stop appears or the window
# has gone; a screen shown for a moment only may still fall between two of them.
frames_dir=""
start_frames() { # DIR
  frames_dir=$1
  mkdir -p "$frames_dir"
  (
    n=0
    while [ ! -e "$frames_dir/stop" ] && [ "$n" -lt 3000 ]; do
      import -window "$window_id" "$frames_dir/$(printf %05d "$n").png" 2>/dev/null || break
      n=$((n + 1))
    done
  ) &
  frames_pid=$!
  pids+=("$frames_pid")
}
stop_frames() {
  touch "$frames_dir/stop"
  wait "$frames_pid" 2>/dev/null || true
}

# Reads every frame; prints the screens seen, in order, as "HEADING<TAB>LINE<TAB>FRAME" for the
# first frame of each, and the download lines as "LINE<TAB>FRAME" into DIR/download-lines.
read_frames() { # DIR
  local dir=$1
  export -f read_copy key_boxes meter_top pixels
  # A frame that cannot be read leaves an empty text and is passed over like an unreadable one.
  find "$dir" -name '*.png' -print0 |
    xargs -0 -P 4 -I{} bash -c 'read_copy "$1" >"$1.txt"' _ {} || true
  local last="" frame heading line
  : >"$dir/download-lines"
  for frame in "$dir"/*.png; do
    heading=$(head -n1 "$frame.txt")
    line=$(tail -n +2 "$frame.txt" | tr '\n' ' ' | sed 's/ $//')
    case $heading in
      "Install Vorly" | Downloading | "Checking the download" | "Closing Vorly" | Installing | \
        "Vorly is ready" | "Vorly did not install") ;;
      *) continue ;; # a frame taken while the page redrew, or one OCR could not read
    esac
    [ "$heading" = Downloading ] && printf '%s\t%s\n' "$line" "$frame" >>"$dir/download-lines"
    [ "$heading" = "$last" ] && continue
    printf '%s\t%s\t%s\n' "$heading" "$line" "$frame"
    last=$heading
  done
}

# Checks the screens seen in one run against the screens it goes through, in order (the welcome
# screen, as a first frame may be taken before the click has landed, then Downloading, ...): no
# other screen, none out of order, each with its own line; Downloading and the last one must have
# been seen, the others are reported when they passed too quickly. Copies the first screenshot of
# each screen to the artefacts.
check_screens() { # RUN SEEN_FILE SCREEN...
  local run=$1 seen=$2 order heading line frame rank last_rank=-1 n=0
  shift 2
  local -a names=("$@")
  echo "run $run: screens seen while it ran:"
  sed 's/\t[^\t]*$//; s/\t/: /; s/^/  /' "$seen"
  while IFS=$'\t' read -r heading line frame; do
    rank=-1
    for order in "${!names[@]}"; do [ "${names[$order]}" = "$heading" ] && rank=$order; done
    [ "$rank" -ge 0 ] || fail "run $run: the screen \"$heading\" showed ($frame)"
    [ "$rank" -gt "$last_rank" ] || fail "run $run: \"$heading\" showed out of order ($frame)"
    last_rank=$rank
    case $heading in
      "Checking the download")
        [ "$(squeeze <<<"$line")" = "$(squeeze <<<"Making sure it is signed by Vorly and nothing changed on the way")" ] ||
          fail "run $run: the checking screen reads \"$line\" ($frame)" ;;
      Installing)
        case $(squeeze <<<"$line") in
          puttingvorlyinplace | addingthestartmenushortcut | settingupupdates) ;;
          *) fail "run $run: the installing screen reads \"$line\" ($frame)" ;;
        esac ;;
    esac
    n=$((n + 1))
    cp "$frame" "$artefacts/e2e-run$run-$n-$(tr ' A-Z' '-a-z' <<<"$heading").png"
  done <"$seen"
  grep -q "^Downloading"$'\t' "$seen" || fail "run $run: the download screen was never seen"
  [ "$(tail -n1 "$seen" | cut -f1)" = "${names[-1]}" ] ||
    fail "run $run: the last screen seen is not \"${names[-1]}\""
  for heading in "${names[@]:2:${#names[@]}-3}"; do
    grep -q "^$heading"$'\t' "$seen" ||
      echo "run $run: \"$heading\" passed between two screenshots; not seen"
  done
}

# The download lines read while the archive arrived: the known texts only, and some with a part
# received and the rest of the size still to come; the middle one of those goes to the artefacts.
check_download_lines() { # RUN DIR
  local run=$1 lines=$2/download-lines line frame
  local -a partial=()
  while IFS=$'\t' read -r line frame; do
    if [[ $line =~ ^([0-9]+\.[0-9])\ of\ ([0-9]+\.[0-9])\ MB(,\ about\ ([0-9]+)\ seconds?\ left)?$ ]]; then
      [ "${BASH_REMATCH[2]}" = "$archive_mb" ] || fail "run $run: the download line \"$line\" has the wrong size ($frame)"
      if [ -n "${BASH_REMATCH[4]}" ]; then
        [ "${BASH_REMATCH[4]}" -ge 1 ] || fail "run $run: \"$line\" ($frame)"
        { [ "${BASH_REMATCH[4]}" = 1 ] && [[ $line == *" second left" ]]; } ||
          { [ "${BASH_REMATCH[4]}" != 1 ] && [[ $line == *" seconds left" ]]; } ||
          fail "run $run: \"$line\" ($frame)"
      fi
      if awk -v a="${BASH_REMATCH[1]}" -v b="$archive_mb" 'BEGIN{exit !(a > 0 && a < b)}'; then
        partial+=("$frame")
      fi
    elif [ "$line" != "Starting the download" ]; then
      echo "run $run: a download line OCR could not read exactly: \"$line\" ($frame)"
    fi
  done <"$lines"
  [ "${#partial[@]}" -gt 0 ] || fail "run $run: no download line showed a part of the archive received"
  cp "${partial[${#partial[@]} / 2]}" "$artefacts/e2e-run$run-downloading-progress.png"
}

wait_for_exit() { # RUN DEADLINE_SECONDS -> the program's status must be 0
  local deadline=$((SECONDS + $2)) status=0
  while kill -0 "$program_pid" 2>/dev/null; do
    [ "$SECONDS" -ge "$deadline" ] && fail "run $1: the program did not end"
    sleep 0.1
  done
  wait "$program_pid" || status=$?
  [ "$status" -eq 0 ] || fail "run $1: the program ended with status $status"
}

snapshot() { # FOLDER -> every entry's type, mode, size, inode and time, each file's checksum
  (cd "$1" && find . -printf '%p %y %m %s %i %T@ %l\n' | sort &&
    find . -type f -exec sha256sum {} + | sort)
}

# --- run 1: install, then open -----------------------------------------------------------------
rm -f "$artefacts"/e2e-*.png
start_program 1
wait_for_screen 1 "$scratch/welcome-1.png" 60 "Install Vorly" "$welcome_line"
cp "$scratch/welcome-1.png" "$artefacts/e2e-run1-0-welcome.png"
start_frames "$scratch/frames-1"
click_main_key 1 "$scratch/welcome-1.png" Install
wait_for_screen 1 "$scratch/ready.png" 180 "Vorly is ready" "You will find it in the Start menu too."
stop_frames
cp "$scratch/ready.png" "$artefacts/e2e-run1-ready.png"
read_frames "$scratch/frames-1" >"$scratch/seen-1"
check_screens 1 "$scratch/seen-1" "Install Vorly" Downloading "Checking the download" Installing \
  "Vorly is ready"
check_download_lines 1 "$scratch/frames-1"

# The bundle is in the Applications folder, the same as the one packed into the archive, and
# nothing else is left there.
[ -f "$desktop_exe" ] && [ -x "$desktop_exe" ] || fail "no executable $desktop_exe after the install"
diff -r "$release/work/Vorly.app" "$bundle" >&2 || fail "the installed bundle differs from the archive's"
[ "$(ls -A "$apps")" = Vorly.app ] || fail "the Applications folder holds: $(ls -A "$apps" | tr '\n' ' ')"
echo "run 1: Vorly.app is installed in $apps"

# Open Vorly: the welcome screen's default of a first install is to start with the computer.
[ -z "$(started_desktops)" ] || fail "vorly-desktop runs before Open Vorly was clicked"
click_main_key 1 "$scratch/ready.png" "Open Vorly"
deadline=$((SECONDS + 60))
desktop_pid=""
until [ -n "$desktop_pid" ]; do
  desktop_pid=$(started_desktops | head -n1)
  [ "$SECONDS" -ge "$deadline" ] && fail "Open Vorly did not start $desktop_exe"
  [ -n "$desktop_pid" ] || sleep 0.1
done
mapfile -d '' desktop_args <"/proc/$desktop_pid/cmdline"
[ "${#desktop_args[@]}" -eq 2 ] && [ "${desktop_args[1]}" = "--start-with-computer" ] ||
  fail "the installed program started with: ${desktop_args[*]}"
echo "run 1: Open Vorly started: ${desktop_args[*]}"
wait_for_exit 1 60
echo "run 1: Setup ended with status 0"
kill "$desktop_pid"
deadline=$((SECONDS + 30))
while [ -n "$(started_desktops)" ]; do
  [ "$SECONDS" -ge "$deadline" ] && fail "vorly-desktop did not stop"
  sleep 0.1
done

# --- run 2: the served archive changed, its signature kept ---------------------------------------
snapshot "$bundle" >"$scratch/bundle-before"
cp -a "$bundle" "$scratch/bundle-before.app"
cp "$archive" "$scratch/archive-as-signed"
head -c 4096 /dev/urandom | dd of="$archive" bs=4096 seek=100 conv=notrunc status=none
! cmp -s "$archive" "$scratch/archive-as-signed" || fail "the archive was not changed"
[ "$(stat -c %s "$archive")" = "$(stat -c %s "$scratch/archive-as-signed")" ] ||
  fail "changing the archive changed its size"

start_program 2
wait_for_screen 2 "$scratch/welcome-2.png" 60 "Install Vorly" "$welcome_line"
start_frames "$scratch/frames-2"
click_main_key 2 "$scratch/welcome-2.png" Install
wait_for_screen 2 "$scratch/failed.png" 180 "Vorly did not install" "$signature_text"
stop_frames
cp "$scratch/failed.png" "$artefacts/e2e-run2-failed.png"
read_frames "$scratch/frames-2" >"$scratch/seen-2"
# The check fails before anything is installed.
check_screens 2 "$scratch/seen-2" "Install Vorly" Downloading "Checking the download" \
  "Vorly did not install"
check_download_lines 2 "$scratch/frames-2"
# The server notes a whole archive just after its last bytes went out.
deadline=$((SECONDS + 30))
until [ "$(tail -n1 "$scratch/requests.log")" = "GET /download/Vorly_1.0.0.app.tar.gz (sent whole)" ]; do
  [ "$SECONDS" -ge "$deadline" ] && fail "run 2: the changed archive was not sent whole"
  sleep 0.1
done
echo "run 2: the failed screen reads: $signature_text"

# The installed copy is exactly as it was.
snapshot "$bundle" >"$scratch/bundle-after"
diff "$scratch/bundle-before" "$scratch/bundle-after" >&2 || fail "run 2 changed the installed bundle"
diff -r --no-dereference "$scratch/bundle-before.app" "$bundle" >&2 ||
  fail "run 2 changed the installed bundle's bytes"
[ "$(ls -A "$apps")" = Vorly.app ] || fail "the Applications folder holds: $(ls -A "$apps" | tr '\n' ' ')"
[ -z "$(started_desktops)" ] || fail "run 2 started vorly-desktop"
echo "run 2: the installed copy is unchanged"

# The failed screen offers Try again; the window closes as any other.
label=$(main_key_label "$scratch/failed.png") || fail "run 2: the failed screen has no main key"
[ "$label" = "Try again" ] || fail "run 2: the failed screen's key reads \"$label\""
timeout 30 xdotool windowactivate --sync "$window_id" key --clearmodifiers alt+F4 ||
  fail "run 2: the window could not be closed with the window manager's Alt+F4"
wait_for_exit 2 60

echo "end-to-end test passed; screenshots in $artefacts"

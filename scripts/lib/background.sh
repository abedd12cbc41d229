# Sourced by the scripts that start processes of their own in the background (an X server and its
# window manager, the program under test, loopback servers): a scratch folder, the list of those
# processes, and waits with a deadline. When the script exits, every process it listed is let go
# on (a stopped one could not end), ended and waited for, and the scratch folder is removed.
#
#   source scripts/lib/background.sh
#   some_server & pids+=($!)
#   wait_for 30 test -s "$scratch/port" || ...

scratch=$(mktemp -d)
pids=()

# Ends the listed processes and empties the list.
end_processes() {
  local pid
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

end_background() {
  end_processes
  rm -rf "$scratch"
}
trap end_background EXIT

# wait_for DEADLINE_SECONDS COMMAND... -> succeeds once COMMAND does, fails at the deadline;
# COMMAND is tried every wait_step seconds (a script whose checks are costly sets it higher).
wait_step=0.05
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then return 1; fi
    sleep "$wait_step"
  done
}

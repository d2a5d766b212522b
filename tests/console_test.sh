#!/usr/bin/env bash
# Drives `ddhost run loop_test` at a terminal, as a person would: confirm the
# warning, choose 4mA, confirm the fixed value, choose End, confirm the note.
# Then again, pressing Ctrl-C at the level choice once the output is fixed:
# the abort method must take the output out of fixed-current mode.
set -euo pipefail
ddhost=$1
# A tmux server of our own, so nothing else on the machine sees it; each run is
# a new session in it and the server lives until the end. (Killing the only
# session and starting the next at once races the server's exit: "server
# exited unexpectedly".)
socket="ddhost-console-$$"
tmx() { tmux -L "$socket" "$@"; }
runs=0
session=
screen=$(mktemp)
registry=$(mktemp -d)  # a private component registry (the built library is found next to ddhost) and history store
trap 'tmx kill-server 2>/dev/null || true; rm -rf "$screen" "$registry"' EXIT

wait_for() {  # wait_for TEXT [COUNT]: until the screen shows TEXT COUNT times (at most 120 s)
  local want=${2:-1}
  for _ in $(seq 1 1200); do
    tmx capture-pane -p -S -200 -t "$session" > "$screen"
    [ "$(grep -cF -- "$1" "$screen")" -ge "$want" ] && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $1"
  cat "$screen"
  exit 1
}

run() {
  runs=$((runs + 1))
  session="run$runs"
  tmx new-session -d -s "$session" -x 160 -y 60 "DDHOST_REGISTRY=$registry DDHOST_STORE=$registry/history.db $ddhost run loop_test; echo DDHOST-EXIT=\$?; sleep 30"
}

run
wait_for "WARN-Loop should be removed from automatic control"
tmx send-keys -t "$session" Enter
wait_for "1) 4mA"
tmx send-keys -t "$session" 1 Enter
wait_for "Fld dev output is fixed at 4.00 mA"
tmx send-keys -t "$session" Enter
wait_for "choose 1-4"
tmx send-keys -t "$session" 9 Enter
wait_for "'9' is not one of the choices"
tmx send-keys -t "$session" 4 Enter
wait_for "NOTE-Loop may be returned to automatic control"
tmx send-keys -t "$session" Enter
wait_for "DDHOST-EXIT=0"
grep -qF "Returning fld dev to original output" "$screen" || { echo "the output was not returned"; cat "$screen"; exit 1; }

run
wait_for "WARN-Loop should be removed from automatic control"
tmx send-keys -t "$session" Enter
wait_for "1) 4mA"
tmx send-keys -t "$session" 2 Enter
wait_for "Fld dev output is fixed at 20.00 mA"
tmx send-keys -t "$session" Enter
wait_for "choose 1-4" 2
tmx send-keys -t "$session" C-c
wait_for "aborted"
wait_for "NOTE-Loop may be returned to automatic control"
tmx send-keys -t "$session" Enter
wait_for "DDHOST-EXIT=3"  # aborted by the user
grep -qF "Returning fld dev to original output" "$screen" || { echo "Ctrl-C left the output fixed"; cat "$screen"; exit 1; }
echo "console loop test: 2 passed, 0 failed"

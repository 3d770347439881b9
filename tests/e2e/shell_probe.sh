#!/bin/bash
# The shell's page bridge, channels, events, asset scheme and restart, checked
# from inside a real web view by the probe program (tests/shell_probe).
# usage: shell_probe.sh <shell_probe executable>
source "$(dirname "$0")/xvfb.sh"

PROBE=$1
status=0
timeout 90 "$PROBE" "--probe=a b" >"$E2E_TMP/probe.log" 2>"$E2E_TMP/probe.err" || status=$?
cat "$E2E_TMP/probe.log"
if [ "$status" -ne 0 ]; then
  echo "shell_probe ended with status $status"
  tail -n 30 "$E2E_TMP/probe.err"
  exit 1
fi
# Both runs (before and after the restart) must have reported.
grep -q "^ok the page loads again after a restart$" "$E2E_TMP/probe.log"
grep -q "^ok a channel of a page that was reloaded fails$" "$E2E_TMP/probe.log"
if grep -q "^FAIL" "$E2E_TMP/probe.log"; then exit 1; fi

# Stops at start: a failing setup step, a window that cannot be made.
stop_case() {
  local arg=$1 message=$2 code=0
  timeout 60 "$PROBE" "$arg" >/dev/null 2>"$E2E_TMP/stop.err" || code=$?
  [ "$code" -eq 101 ] || { echo "FAIL $arg: status $code, not 101"; cat "$E2E_TMP/stop.err"; exit 1; }
  grep -qxF "$message" "$E2E_TMP/stop.err" || { echo "FAIL $arg: no line \"$message\""; cat "$E2E_TMP/stop.err"; exit 1; }
  echo "ok $arg stops with \"$message\""
}
stop_case --fail-setup "Failed to setup app: the probe was asked to fail"
stop_case --twin-window "Failed to setup app: a window labelled main already exists"

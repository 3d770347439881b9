#!/bin/bash
# The shell's page bridge, channels, events, asset scheme and restart, checked
# from inside a real web view by the probe program (tests/shell_probe).
# usage: shell_probe.sh <shell_probe executable>
source "$(dirname "$0")/xvfb.sh"

status=0
timeout 90 "$1" "--probe=a b" >"$E2E_TMP/probe.log" 2>"$E2E_TMP/probe.err" || status=$?
cat "$E2E_TMP/probe.log"
if [ "$status" -ne 0 ]; then
  echo "shell_probe ended with status $status"
  tail -n 30 "$E2E_TMP/probe.err"
  exit 1
fi
# Both runs (before and after the restart) must have reported.
grep -q "^ok the page loads again after a restart$" "$E2E_TMP/probe.log"
grep -q "^ok a channel of a page that was reloaded fails$" "$E2E_TMP/probe.log"
! grep -q "^FAIL" "$E2E_TMP/probe.log"

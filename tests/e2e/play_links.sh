#!/bin/bash
# Play links with the real launcher under Xvfb. Started with a link, it keeps
# the request (the page finds it through has_play_request). A second copy
# started with a link exits 0 while the first hears of the link
# ("play-requested" in its page) and takes the focus. A socket left behind by
# a crash does not keep the next start from running.
# usage: play_links.sh <quillbay-launcher executable>
source "$(dirname "$0")/xvfb.sh"

fail() { echo "FAIL: $*"; tail -n 30 "$E2E_TMP"/launcher*.err 2>/dev/null || true; exit 1; }
page_eval() { "$(dirname "$0")/page_eval.py" "$port" "$1"; }
socket="$XDG_RUNTIME_DIR/zud.ozazozuvuzore.vuduviro/single-instance.sock"

port=$(e2e_free_port)
WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$port" "$1" "vardlen://play?token=first-token" \
  >"$E2E_TMP/launcher.out" 2>"$E2E_TMP/launcher.err" &
launcher=$!
E2E_PIDS+=("$launcher")
win=$(e2e_wait_window "Quillbay Launcher") || fail "no launcher window"
[ -S "$socket" ] || fail "no single-instance socket at $socket"
[ "$(stat -c %a "$(dirname "$socket")")" = 700 ] || fail "the socket's directory is not private"

page_eval "window.__SHELL__.core.invoke('has_play_request').then(v => { window.__stored = v; }), true" >/dev/null \
  || fail "cannot ask has_play_request"
page_eval "window.__stored === true" >/dev/null || fail "the link the launcher was started with was not kept"

# The handler's page script is there, and its call is refused to this page.
page_eval "window.__SHELL__.deepLink.getCurrent().then(() => { window.__refused = 'no' },
  e => { window.__refused = String(e); }), true" >/dev/null || fail "the page has no URL-scheme handler script"
page_eval "window.__refused.includes('not allowed by ACL')" >/dev/null || fail "get_current was not refused"

# Listen in the page, then take the focus away from the launcher.
page_eval "window.__heard = 0, window.__SHELL__.event.listen('play-requested', () => { window.__heard++; })
  .then(() => { window.__listening = true; }), true" >/dev/null || fail "cannot listen in the page"
page_eval "window.__listening === true" >/dev/null || fail "the page's listener was not set up"
root=$(xwininfo -root | awk '/Window id:/ {print $4}')
xdotool windowfocus --sync "$root" || true
[ "$(xdotool getwindowfocus)" != "$win" ] || fail "the launcher still has the focus"

status=0
timeout 20 "$1" "vardlen://play?token=second-token" >"$E2E_TMP/second.out" 2>"$E2E_TMP/launcher-second.err" \
  || status=$?
[ "$status" -eq 0 ] || fail "the second copy ended with status $status"
page_eval "window.__heard >= 1" >/dev/null || fail "the running copy did not announce the second copy's link"
for _ in $(seq 1 50); do [ "$(xdotool getwindowfocus)" = "$win" ] && break; sleep 0.1; done
[ "$(xdotool getwindowfocus)" = "$win" ] || fail "the launcher's window did not take the focus"
kill -0 "$launcher" 2>/dev/null || fail "the first copy ended"
[ "$(xdotool search --onlyvisible --name '^Quillbay Launcher$' | wc -l)" -eq 1 ] || fail "a second window appeared"

# A crash leaves the socket file behind; the next start runs all the same.
kill -9 "$launcher"
wait "$launcher" 2>/dev/null || true
[ -S "$socket" ] || fail "the crashed copy left no socket file (nothing to test)"
"$1" >"$E2E_TMP/third.out" 2>"$E2E_TMP/launcher-third.err" &
third=$!
E2E_PIDS+=("$third")
e2e_wait_window "Quillbay Launcher" >/dev/null || fail "the start after a crash shows no window"
kill -0 "$third" 2>/dev/null || fail "the start after a crash ended"
echo "ok: link kept at start, second copy exited 0, link announced and window focused, stale socket ignored"

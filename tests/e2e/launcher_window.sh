#!/bin/bash
# The real launcher under Xvfb: window title, size, minimum size, centring,
# and the page drawn in it.
# usage: launcher_window.sh <quillbay-launcher executable> <the page's js/index.js>
source "$(dirname "$0")/xvfb.sh"

fail() { echo "FAIL: $*"; tail -n 30 "$E2E_TMP/launcher.err" || true; exit 1; }

# WebKit's own remote inspector lets the test read the page from outside.
inspector_port=$(e2e_free_port)
WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" "$1" >"$E2E_TMP/launcher.out" 2>"$E2E_TMP/launcher.err" &
launcher=$!
E2E_PIDS+=("$launcher")

win=$(e2e_wait_window "Quillbay Launcher") || fail "no window titled \"Quillbay Launcher\""
[ "$(xdotool getwindowname "$win")" = "Quillbay Launcher" ] || fail "title is $(xdotool getwindowname "$win")"

size=$(e2e_size "$win")
[ "$size" = "800x600" ] || fail "window is $size, not 800x600"
read -r x y < <(xwininfo -id "$win" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')
[ "$x" = 240 ] && [ "$y" = 212 ] || fail "window at $x,$y is not centred on the 1280x1024 screen"

# Shrinking is undone; growing is allowed.
xdotool windowsize "$win" 400 300
size=$(e2e_wait_size "$win" 800x600) || fail "window shrank to $size"
xdotool windowsize "$win" 900 700
size=$(e2e_wait_size "$win" 900x700) || fail "window did not grow: $size"
xdotool windowsize "$win" 800 600

# The page is drawn: wait until the window shows more than a few colours
# and its Play button is on it (text in the page's colours).
shot="$E2E_TMP/window.png"
for _ in $(seq 1 50); do
  import -window "$win" "$shot" 2>/dev/null || true
  colours=$(convert "$shot" -format %k info: 2>/dev/null || echo 0)
  [ "$colours" -gt 8 ] && break
  sleep 0.2
done
[ "$colours" -gt 8 ] || fail "the window shows $colours colours: the page was not drawn"

# The page is the launcher's, from its own scheme, with the global object and
# the Play button (disabled in the document; the page script may enable it).
page_eval() { "$(dirname "$0")/page_eval.py" "$inspector_port" "$1"; }
page_eval "location.href === 'qb://localhost/index.html'" >/dev/null || fail "the page is not qb://localhost/index.html"
page_eval "typeof window.__SHELL__.core.invoke === 'function' && typeof window.__SHELL__.event.listen === 'function'" \
  >/dev/null || fail "the page has no global object"
# With no release site running, the page may already have found itself offline.
page_eval "(b => b !== null && ['Play', 'No Internet Connection'].includes(b.textContent.trim()))(document.getElementById('playButton'))" \
  >/dev/null || fail "the page shows no Play button"

# The document carries the configured policy with the page script's hash,
# computed here independently of the build.
hash="'sha256-$(openssl dgst -sha256 -binary "$2" | base64 -w0)'"
expected="default-src 'self'; img-src 'self'; style-src 'self'; font-src 'self'; script-src 'self' $hash"
page_eval "fetch('index.html').then(r => { window.__e2ePolicy = r.headers.get('content-security-policy'); }), true" \
  >/dev/null || fail "cannot fetch the document"
policy=$(page_eval "window.__e2ePolicy") || fail "no policy on the document"
[ "$policy" = "\"$expected\"" ] || fail "the document's policy is $policy, not \"$expected\""

# The default icon: 32 x 32.
xprop -id "$win" _NET_WM_ICON | grep -q "Icon (32 x 32)" || fail "the window has no 32x32 icon"

kill -0 "$launcher" 2>/dev/null || fail "the launcher ended"

# The program ends with its last window, with status 0.
"$(dirname "$0")/close_window.py" "$win"
status=0
timeout 10 tail --pid="$launcher" -f /dev/null || fail "the launcher still runs after its window closed"
wait "$launcher" || status=$?
[ "$status" -eq 0 ] || fail "the launcher ended with status $status after its window closed"
echo "ok: 800x600, centred, not below 800x600, page drawn ($colours colours) with its Play button, icon set, ends with its window"

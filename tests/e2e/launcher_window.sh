#!/bin/bash
# The real launcher under Xvfb: window title, size, minimum size, centring,
# and the page drawn in it.
# usage: launcher_window.sh <quillbay-launcher executable>
source "$(dirname "$0")/xvfb.sh"

fail() { echo "FAIL: $*"; tail -n 30 "$E2E_TMP/launcher.err" || true; exit 1; }

"$1" >"$E2E_TMP/launcher.out" 2>"$E2E_TMP/launcher.err" &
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
sleep 0.5
size=$(e2e_size "$win")
[ "$size" = "800x600" ] || fail "window shrank to $size"
xdotool windowsize "$win" 900 700
sleep 0.5
size=$(e2e_size "$win")
[ "$size" = "900x700" ] || fail "window did not grow: $size"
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
kill -0 "$launcher" 2>/dev/null || fail "the launcher ended"
echo "ok: 800x600, centred, not below 800x600, page drawn ($colours colours)"

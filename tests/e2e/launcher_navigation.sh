#!/bin/bash
# The real launcher under Xvfb keeps its own page: a file dropped on the
# window, a script's navigation, a link to another site and a move to another
# host of the launcher's own scheme leave the page where it is, with Play
# answering; a reload of the page still works. The web view keeps its data
# inside the data directory and its cache under the identifier's cache
# folder, never in folders named after the executable.
# usage: launcher_navigation.sh <quillbay-launcher executable>
source "$(dirname "$0")/xvfb.sh"

identifier=zud.ozazozuvuzore.vuduviro
fail() {
  echo "FAIL: $*"
  tail -n 30 "$E2E_TMP/launcher.err" || true
  exit 1
}

inspector_port=$(e2e_free_port)
WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" "$1" >"$E2E_TMP/launcher.out" 2>"$E2E_TMP/launcher.err" &
launcher=$!
E2E_PIDS+=("$launcher")
win=$(e2e_wait_window "Quillbay Launcher") || fail "no launcher window"

page_eval() { "$(dirname "$0")/page_eval.py" "$inspector_port" "$1"; }
page_eval "location.href === 'qb://localhost/index.html' && !!window.__SHELL__" >/dev/null ||
  fail "the launcher's page is not up"

# The same document, Play in it, and the bridge answering. A marker set on the
# document tells it from a new load of the same address.
mark() { page_eval "(window.__e2eMarker = '$1', true)" >/dev/null || fail "cannot mark the page"; }
# has_play_request's answer lands in window.__e2eAnswer.
ask_play() {
  page_eval "(window.__e2eAnswer = undefined, window.__SHELL__ && window.__SHELL__.core.invoke('has_play_request')
    .then((a) => { window.__e2eAnswer = a; }, (e) => { window.__e2eAnswer = 'failed: ' + e; }), true)" >/dev/null
}
same_page() {
  local what=$1 verdict
  # A navigation, once started, has had time to replace the document.
  sleep 2
  ask_play
  verdict=$(page_eval "(() => {
    const bad = [];
    if (location.href !== 'qb://localhost/index.html') bad.push('the page is ' + location.href);
    if (window.__e2eMarker !== '$what') bad.push('the document was replaced');
    if (!document.getElementById('playButton')) bad.push('no Play button');
    if (bad.length) return bad.join('; ');
    if (window.__e2eAnswer === undefined) return false;
    return typeof window.__e2eAnswer === 'boolean' ? 'ok' : 'has_play_request: ' + JSON.stringify(window.__e2eAnswer);
  })()") || true
  [ "$verdict" = '"ok"' ] || fail "after $what: ${verdict}"
  echo "ok: after $what the page stays, Play answers"
}

# A file dropped from another program, as from a file manager: a real GTK
# drag source beside the launcher (no window manager: they must not overlap).
echo "dropped onto the launcher" >"$E2E_TMP/dropped.txt"
"$(dirname "$0")/drag_source.py" "$E2E_TMP/dropped.txt" 20 20 >"$E2E_TMP/source.log" 2>&1 &
E2E_PIDS+=("$!")
for _ in $(seq 1 100); do grep -q '^ready$' "$E2E_TMP/source.log" && break; sleep 0.1; done
grep -q '^ready$' "$E2E_TMP/source.log" || fail "the drag source did not start: $(cat "$E2E_TMP/source.log")"
source_win=$(e2e_wait_window "Drag Source") || fail "no drag source window"

geometry() { xwininfo -id "$1" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
  /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'; }
read -r sx sy sw sh < <(geometry "$source_win")
read -r lx ly lw lh < <(geometry "$win")
((sx + sw < lx || sy + sh < ly)) || fail "the drag source ($sx,$sy ${sw}x$sh) overlaps the launcher ($lx,$ly)"

mark drop
# The page has no use for a drop: it should not even hear of one.
page_eval "(window.__e2eDragEvents = [], ['dragenter', 'dragover', 'drop'].forEach((type) =>
  document.addEventListener(type, () => window.__e2eDragEvents.push(type))), true)" >/dev/null ||
  fail "cannot listen for drag events"
from_x=$((sx + sw / 2)) from_y=$((sy + sh / 2)) to_x=$((lx + lw / 2)) to_y=$((ly + lh / 2))
xdotool mousemove "$from_x" "$from_y"
sleep 0.2
xdotool mousedown 1
# Steps, so that the source sees the drag start and each window under the
# pointer sees it pass.
for i in $(seq 1 20); do
  xdotool mousemove $((from_x + (to_x - from_x) * i / 20)) $((from_y + (to_y - from_y) * i / 20))
  sleep 0.05
done
sleep 0.3
xdotool mouseup 1
for _ in $(seq 1 50); do grep -q '^end$' "$E2E_TMP/source.log" && break; sleep 0.1; done
grep -q '^end$' "$E2E_TMP/source.log" || fail "the drag did not end: $(cat "$E2E_TMP/source.log")"
same_page drop
# The drop landed on the launcher's window, which took it.
! grep -q '^failed' "$E2E_TMP/source.log" || fail "the launcher's window did not take the drop: $(cat "$E2E_TMP/source.log")"
heard=$(page_eval "[...new Set(window.__e2eDragEvents)].join(' ') || 'nothing'") || true
[ "$heard" = '"nothing"' ] || fail "the page heard of the drag: $heard"

# Navigations from the page to another site: by script, and by a link. The
# port is closed but not one that WebKit refuses by itself.
elsewhere="https://127.0.0.1:$(e2e_free_port)"
mark script
page_eval "(location.href = '$elsewhere/', true)" >/dev/null || fail "cannot navigate by script"
same_page script
mark link
page_eval "(() => {
  const a = document.createElement('a');
  a.href = '$elsewhere/elsewhere';
  document.body.append(a);
  a.click();
  return true;
})()" >/dev/null || fail "cannot follow a link"
same_page link
# The same pages under another host of the application's own scheme would be
# another origin, with the bridge: refused too.
mark origin
page_eval "(location.href = 'qb://elsewhere/index.html', true)" >/dev/null || fail "cannot navigate to another host"
same_page origin

# A reload of the launcher's own page is a new document that loads whole: the
# global object, Play, its image.
mark reload
page_eval "(location.reload(), true)" >/dev/null || fail "cannot reload"
page_eval "window.__e2eMarker === undefined && location.href === 'qb://localhost/index.html' &&
  !!window.__SHELL__ && !!document.getElementById('playButton') &&
  document.getElementById('logo').complete && document.getElementById('logo').naturalWidth > 0" >/dev/null ||
  fail "the page did not load again after a reload"
ask_play
page_eval "typeof window.__e2eAnswer === 'boolean'" >/dev/null || fail "Play does not answer after a reload"
echo "ok: a reload loads the page again"

# What the page stores is kept, where the launcher's own files are.
page_eval "(localStorage.setItem('e2e', 'kept'), true)" >/dev/null || fail "cannot store in the page"
kill -0 "$launcher" 2>/dev/null || fail "the launcher ended"
"$(dirname "$0")/close_window.py" "$win"
timeout 10 tail --pid="$launcher" -f /dev/null || fail "the launcher still runs after its window closed"

strays=$(find "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" -name quillbay-launcher)
[ -z "$strays" ] || fail "folders named after the executable: $strays"
[ -n "$(find "$XDG_DATA_HOME/$identifier/webview" -type f)" ] || fail "no website data in the data directory"
[ -n "$(find "$XDG_CACHE_HOME/$identifier" -type f)" ] || fail "no web cache under the cache home"
WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" "$1" >"$E2E_TMP/launcher.out" 2>"$E2E_TMP/launcher.err" &
E2E_PIDS+=("$!")
page_eval "localStorage.getItem('e2e') === 'kept'" >/dev/null || fail "the page's storage was not kept"
echo "ok: website data in the data directory, cache under the cache home, kept for the next start"

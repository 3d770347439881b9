#!/usr/bin/env bash
# Builds the launcher and shows it working, with no outside service: a local
# HTTPS release site (tests/e2e/release_site.py, nginx on 127.0.0.1:47444) serves a
# generated demo game and an update manifest with no newer release, and the
# launcher (built with the `demo` preset, which points it at that site and
# trusts its CA) starts with its data in build/demo/data and its cache in
# build/demo/cache, both emptied first, so it touches no installed launcher's
# folders. Press Play and watch the download, the unpacking and the game's start.
#
#   bash scripts/run.sh           # on a desktop
#   bash scripts/run.sh --xvfb    # without a display: runs under Xvfb, presses Play and saves
#                                 # build/demo/screenshot.png while the download runs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
xvfb=false
[ "${1:-}" = "--xvfb" ] && xvfb=true

bash scripts/setup.sh
cmake --preset demo >/dev/null
cmake --build --preset demo

demo="$root/build/demo"
# Fresh data and cache folders: every run installs the game anew, so Play shows it.
rm -rf "$demo/data" "$demo/cache"
mkdir -p "$demo/data" "$demo/cache"
# 40 MiB at 4 MiB/s: about ten seconds of download; 20,000 files: an
# unpacking long enough to see its counter.
python3 tests/e2e/release_site.py serve --dir "$demo/site" --port 47444 --version 1.0.0 \
  --random-bytes $((40 << 20)) --random-files 20000 --archive-rate $((4 << 20)) &
site=$!
launcher=""
xvfb_pid=""
cleanup() {
  for pid in $launcher $site $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
# The site answers first and makes the archive then (a second or two); a Play
# pressed before it exists would fail, so the launcher waits for it.
archive="$demo/site/site/Quillbay-Velmo/releases/releases/download/1.0.0/darwin.zip"
for _ in $(seq 300); do
  [ -f "$demo/site/certs/ca.pem" ] && [ -f "$archive" ] && (exec 3<>/dev/tcp/127.0.0.1/47444) 2>/dev/null && break
  sleep 0.1
done

export XDG_DATA_HOME="$demo/data" XDG_CACHE_HOME="$demo/cache"
# WebKit's web-process sandbox cannot start as root inside a container.
[ "$(id -u)" -eq 0 ] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

if ! $xvfb; then
  "$demo/launcher/quillbay-launcher" "$@"
  exit $?
fi

# Headless: a virtual display and the launcher, whose page the script reads
# and clicks through WebKit's inspector; a picture once the download shows.
Xvfb :97 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=:97
sleep 1
inspector=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector" "$demo/launcher/quillbay-launcher" &
launcher=$!
page() { python3 tests/e2e/page_eval.py "$inspector" "$1" >/dev/null; }
win=""
for _ in $(seq 100); do
  win=$(xdotool search --onlyvisible --name "^Quillbay Launcher\$" 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "run: the launcher's window did not appear" >&2; exit 1; }
page "!document.getElementById('playButton').hasAttribute('disabled')" || {
  echo "run: Play was not enabled" >&2
  exit 1
}
page "(document.getElementById('playButton').click(), true)"
# The speed, the seconds left and a bar some way along.
page "(t => t.startsWith('Downloading... ') && t.includes('Remaining') &&
      document.querySelector('#progressBar progress').value >= 30)
      (document.querySelector('#progressBar .progress-info').innerHTML)" || {
  echo "run: no download progress showed" >&2
  exit 1
}
import -window "$win" "$demo/screenshot.png"
echo "screenshot: $demo/screenshot.png"

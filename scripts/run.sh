#!/usr/bin/env bash
# Builds the launcher and shows it working, with no outside service: a local
# HTTPS release site (tests/e2e/release_site.py, nginx on 127.0.0.1:47444) serves a
# generated demo game and an update manifest with no newer release, and the
# launcher (built with the `demo` preset, which points it at that site and
# trusts its CA) starts with its data in build/demo/data. Press Play and watch
# the download, the unpacking and the game's start.
#
#   bash scripts/run.sh           # on a desktop
#   bash scripts/run.sh --xvfb    # without a display: runs under Xvfb, saves build/demo/screenshot.png
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
xvfb=false
[ "${1:-}" = "--xvfb" ] && xvfb=true

bash scripts/setup.sh
cmake --preset demo >/dev/null
cmake --build --preset demo

demo="$root/build/demo"
mkdir -p "$demo/data"
python3 tests/e2e/release_site.py serve --dir "$demo/site" --port 47444 --version 1.0.0 &
site=$!
launcher=""
xvfb_pid=""
cleanup() {
  for pid in $launcher $site $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -f "$demo/site/certs/ca.pem" ] && (exec 3<>/dev/tcp/127.0.0.1/47444) 2>/dev/null && break
  sleep 0.1
done

export XDG_DATA_HOME="$demo/data"
# WebKit's web-process sandbox cannot start as root inside a container.
[ "$(id -u)" -eq 0 ] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

if ! $xvfb; then
  "$demo/launcher/quillbay-launcher" "$@"
  exit $?
fi

# Headless: a virtual display, the launcher, a screenshot once the page is up.
Xvfb :97 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=:97
sleep 1
"$demo/launcher/quillbay-launcher" &
launcher=$!
for _ in $(seq 100); do
  xdotool search --onlyvisible --name "Quillbay Launcher" >/dev/null 2>&1 && break
  sleep 0.2
done
sleep 3
import -window root "$demo/screenshot.png"
echo "screenshot: $demo/screenshot.png"

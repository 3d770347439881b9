#!/usr/bin/env bash
# The README's run command, headless: `scripts/run.sh --xvfb` builds the demo,
# serves the demo site, presses Play and takes its picture during the
# download, and writes nothing into the user's own data and cache folders
# (those of an installed launcher): the demo keeps to build/demo.
# usage: tests/e2e/demo_folders.sh   (from anywhere; builds the `demo` preset)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
identifier=zud.ozazozuvuzore.vuduviro
user=$(mktemp -d)
trap 'rm -rf "$user"' EXIT
mkdir -p "$user/data" "$user/cache"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -f "$root/build/demo/screenshot.png"
XDG_DATA_HOME="$user/data" XDG_CACHE_HOME="$user/cache" bash "$root/scripts/run.sh" --xvfb
[ -s "$root/build/demo/screenshot.png" ] || fail "no screenshot of the download"
[ -d "$root/build/demo/data/$identifier" ] || fail "no data directory in build/demo/data"
[ -d "$root/build/demo/cache/$identifier" ] || fail "no web cache in build/demo/cache"
strays=$(find "$user" -mindepth 2)
[ -z "$strays" ] || fail "the demo wrote into the user's folders: $strays"
echo "ok: the demo ran and kept to build/demo"

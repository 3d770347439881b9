#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the
# launcher. Safe to run again: it installs only what is missing and says
# nothing when everything is there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

mapfile -t wanted < <(grep -v -e '^#' -e '^$' "$here/debian-packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
# Node.js may come from another source that bundles npm; add Debian's only if absent.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page tests drive Debian's Chromium through playwright-core.
if [ -f "$root/tests/package.json" ] && [ ! -d "$root/tests/node_modules/playwright-core" ]; then
  echo "setup: installing the page tests' npm packages"
  (cd "$root/tests" && npm ci --silent --no-audit --no-fund >/dev/null)
fi

# Sourced by the end-to-end tests: a private X server on a display it picks
# itself, a fresh HOME, and cleanup of everything started here on exit.
set -euo pipefail

E2E_TMP=$(mktemp -d)
E2E_PIDS=()
e2e_cleanup() {
  local status=$? pid
  for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${E2E_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  # WebKit's helper processes are not ours to wait for: they end a moment
  # after the program that started them and may still write their caches
  # here meanwhile. Removal is tried again until they are gone; what is left
  # over is said, and the test's own result stands.
  for _ in $(seq 1 100); do
    rm -rf "$E2E_TMP" 2>/dev/null && break
    sleep 0.1
  done
  [ ! -e "$E2E_TMP" ] || echo "warning: $E2E_TMP could not be removed" >&2
  exit "$status"
}
trap e2e_cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$E2E_TMP/display" 2>"$E2E_TMP/xvfb.log" &
E2E_PIDS+=($!)
for _ in $(seq 1 100); do [ -s "$E2E_TMP/display" ] && break; sleep 0.1; done
[ -s "$E2E_TMP/display" ] || { echo "Xvfb did not start"; cat "$E2E_TMP/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$E2E_TMP/display")"

export HOME="$E2E_TMP/home" XDG_DATA_HOME="$E2E_TMP/data" XDG_CACHE_HOME="$E2E_TMP/cache" XDG_RUNTIME_DIR="$E2E_TMP/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
# WebKitGTK's web-process sandbox cannot start as root in a container.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

# e2e_wait_window <name>: prints the id of the first window with that name.
e2e_wait_window() {
  local id
  for _ in $(seq 1 150); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# e2e_size <window id>: "<width>x<height>" as the X server has it.
e2e_size() {
  xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'
}

# e2e_wait_size <window id> <WxH>: waits up to 5 s for that size; prints the last one.
e2e_wait_size() {
  local size
  for _ in $(seq 1 50); do
    sleep 0.1
    size=$(e2e_size "$1")
    [ "$size" = "$2" ] && break
  done
  echo "$size"
  [ "$size" = "$2" ]
}

# e2e_free_port: a TCP port on 127.0.0.1 that was free a moment ago.
e2e_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (default 30 s). Usage: scripts/fuzz.sh [seconds]. Fails on any crash or
# sanitizer report. Seeds come from fuzz/corpus and stay untouched.
set -eu
seconds="${1:-30}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${FUZZ_JOBS:-3}" --target fuzz_url_parser fuzz_link_notification fuzz_handover_payload
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in url_parser link_notification handover_payload; do
  mkdir -p "$work/$target"
  cp -r "fuzz/corpus/$target/." "$work/$target/"
  echo "fuzzing $target for ${seconds}s"
  "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/" -print_final_stats=1 "$work/$target" 2>"$work/$target.log" || {
    tail -n 60 "$work/$target.log"
    echo "fuzz_$target failed; crashing input kept in build/fuzz/artifacts" >&2
    mkdir -p build/fuzz/artifacts && cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* build/fuzz/artifacts/ 2>/dev/null || true
    exit 1
  }
  grep -E "stat::number_of_executed_units|stat::new_units_added" "$work/$target.log" || true
done
echo "all fuzz targets ran clean"

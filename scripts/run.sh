#!/usr/bin/env bash
# Builds the launcher and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/launcher/quillbay-launcher "$@"

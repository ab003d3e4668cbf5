#!/usr/bin/env bash
# Installs everything, builds the test build and runs every test: native unit and GUI tests inside a
# private desktop session, the pages' checks, and each fuzz target for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/setup.sh"

jobs=$(nproc)
cmake --preset test
cmake --build --preset test -j "$jobs"
"$root/tests/rig/session.sh" ctest --preset test -j "$jobs"
"$root/scripts/fuzz.sh"
echo "[test] all tests passed"

#!/usr/bin/env bash
# Inserts a 200-character text into a GTK text view 50 times with the designed pauses and 50 times without
# the 80 ms and 20 ms pauses, and types it 20 times with `xdotool type` (its default 12 ms key delay), all in one private desktop
# session; prints the p50 of each, from the call until the text is in the target, and the ratios.
#   bench/insert/run.sh <release build folder>
set -euo pipefail
build=$(cd "${1:?usage: run.sh <release build folder>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/tests/rig/session.sh" "$build/bench/insert/insert_bench" "$build/bench/insert/insert_bench_target"

#!/usr/bin/env bash
# Measures the program of an optimised build with its automation socket on (build/bench-shell), inside a
# private desktop session. The argument (the release build folder) is not used: that build has no socket.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench-shell
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUILLNOTE_AUTOMATION=ON >/dev/null
cmake --build "$build" --target quillnote bare_webkit bench_startup >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$root/tests/rig/session.sh" "$build/bench/startup/bench_startup" "$build/quillnote" "$build/bench/common/bare_webkit" "$scratch"

#!/usr/bin/env bash
# Dictation through the optimised program, from the shortcut held in another program's editor to the text at
# its cursor, against the backend and speech stand-ins on their fixed ports: press → first audio and
# release → text (p50, p95) of 30 dictations of 3 s, beside parec and `xdotool type` of the same text.
# The release build has no automation socket and talks to the real services: this bench builds the program
# optimised with the automation socket and the test build's loopback settings (build/bench-dictation).
# The stand-ins' ports are one per machine: run it in a network namespace of its own, e.g.
#   unshare -n sh -c 'ip link set lo up && exec bench/dictation/run.sh'
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench-dictation
# The test preset's backend, speech and CA settings, without its sanitizers and tests.
mapfile -t settings < <(node -e '
  const [presets, root] = process.argv.slice(1);
  const test = require(presets).configurePresets.find((preset) => preset.name === "test").cacheVariables;
  for (const [name, value] of Object.entries(test)) {
    if (/^QUILLNOTE_(BACKEND|STORAGE|ANON|SPEECH|TEST_CA|BUNDLE)/.test(name)) console.log(`-D${name}=${value.replace("${sourceDir}", root)}`);
  }' "$root/CMakePresets.json" "$root")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUILLNOTE_AUTOMATION=ON \
  "${settings[@]}" >/dev/null
cmake --build "$build" --target quillnote insert_bench_target >/dev/null
cd "$root/web"
exec "$root/tests/rig/session.sh" env QUILLNOTE_APP="$build/quillnote" QUILLNOTE_TEST_CA_DIR="$root/build/test/test-ca" \
  QUILLNOTE_INSERT_TARGET="$build/bench/insert/insert_bench_target" npx --no-install vite-node ../bench/dictation/dictation_bench.ts

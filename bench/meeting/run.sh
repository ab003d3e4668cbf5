#!/usr/bin/env bash
# Meeting benchmark: a 60-minute recording from stop to queued in the program built optimised — the
# recording's two tracks merged, AAC prepared and uploaded to the backend stand-in — beside
# `ffmpeg -c:a aac -b:a 32k` of the same merged WAV plus `curl` uploading ffmpeg's file to the same
# stand-in, in the same run.
#   bench/meeting/run.sh [minutes]     (60 unless given)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/bench-meeting
ca=$build/test-ca
minutes=${1:-60}

# The program talks to the stand-ins exactly as the test build does: the same backend and speech
# addresses, anonymous key (the stand-in compares it exactly) and content-security sources, taken from
# the test preset so the two never drift apart; only the sanitizers and the CA differ.
mapfile -t settings < <(jq -r '.configurePresets[] | select(.name == "test") | .cacheVariables | to_entries[]
  | select(.key | startswith("QUILLNOTE_")) | select(.key != "QUILLNOTE_SANITIZE" and .key != "QUILLNOTE_TEST_CA_FILE")
  | "-D\(.key)=\(.value)"' "$root/CMakePresets.json")
[ -s "$ca/server.pem" ] || "$root/tests/peers/make-ca.sh" "$ca" >/dev/null
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${settings[@]}" \
  -DQUILLNOTE_TEST_CA_FILE="$ca/ca.pem" >/dev/null
cmake --build "$build" --target quillnote --parallel 4 >/dev/null
cd "$root/web"
exec flock /tmp/qn-peers.lock "$root/tests/rig/session.sh" env QUILLNOTE_APP="$build/quillnote" \
  QUILLNOTE_TEST_CA_DIR="$ca" QUILLNOTE_BENCH_MINUTES="$minutes" npx --no-install vite-node ../bench/meeting/meeting_bench.ts

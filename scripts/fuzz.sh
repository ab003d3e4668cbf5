#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for the configured number of seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
seconds=$(sed -n 's/^QUILLNOTE_FUZZ_SECONDS:STRING=//p' build/fuzz/CMakeCache.txt)
shopt -s nullglob
targets=(build/fuzz/fuzzers/*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "[fuzz] no fuzz targets"
  exit 0
fi
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "tests/fuzz-seeds/$name" ] && seeds=("tests/fuzz-seeds/$name")
  echo "[fuzz] $name for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 \
    -print_final_stats=1 "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1 || {
    tail -n 60 "build/fuzz/$name.log"
    echo "[fuzz] $name failed"
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "build/fuzz/$name.log" || true
done

#!/usr/bin/env bash
# Builds the release preset and runs every benchmark (bench/<name>/run.sh), or the ones named.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for d in bench/*/; do [ -x "$d/run.sh" ] && names+=("$(basename "$d")"); done
fi
for name in "${names[@]}"; do
  echo "== bench/$name"
  "bench/$name/run.sh" "$root/build/release"
done

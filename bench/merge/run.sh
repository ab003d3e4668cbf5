#!/usr/bin/env bash
# Merges two generated 1-hour tracks and times it beside `sox -m` of the same tracks.
#   bench/merge/run.sh <release build folder>
set -euo pipefail
build=${1:?usage: run.sh <release build folder>}
work=$(mktemp -d /tmp/quillnote-merge-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/merge/merge_bench" "$work" 3600

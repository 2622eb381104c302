#!/usr/bin/env bash
# Runs every benchmark of the bench role (build/bench) and prints its figures.
# Build first with scripts/build.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
found=0
while IFS= read -r b; do
  found=1
  echo "== ${b#$top/build/bench/}"
  "$b"
done < <(find "$top/build/bench" -type f -name 'bench_*' -perm -u+x | sort)
[ "$found" -eq 1 ] || { echo "no benchmarks built (run scripts/build.sh)" >&2; exit 1; }

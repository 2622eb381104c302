#!/usr/bin/env bash
# Runs every test: installs what is needed, builds all roles, then ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" --no-demo
cd "$top/build"
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"

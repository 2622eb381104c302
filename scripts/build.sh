#!/usr/bin/env bash
# Builds the three deliverables (host, arm64, fuzz and benchmark roles) after
# installing what they need. With --no-demo it stops there; otherwise it then
# boots Debian's arm64 kernel through bootimage in QEMU as a first look.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$top/build" -j "$(nproc)"
echo
echo "deliverables:"
for f in images/bootimage logs/logs consoleguard/consoleguard; do
  path="$top/build/aarch64/$f"
  if [ -f "$path" ]; then
    echo "  build/aarch64/$f ($(stat -c %s "$path") bytes)"
  else
    echo "  build/aarch64/$f is missing" >&2
    exit 1
  fi
done
if [ "${1:-}" != "--no-demo" ] && [ -x "$top/scripts/demo.sh" ]; then
  "$top/scripts/demo.sh"
fi

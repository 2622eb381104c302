#!/usr/bin/env bash
# Builds bootimage around any arm64 kernel Image:
#
#   scripts/mkbootimage.sh KERNEL_IMAGE [OUTPUT]
#
# KERNEL_IMAGE is an uncompressed arm64 kernel Image (arch/arm64/boot/Image,
# or a distribution's uncompressed vmlinuz). OUTPUT defaults to ./bootimage.
# The result boots like a kernel Image from a boot loader (x0 = device tree)
# and as a UEFI application. Builds the packer and the image in
# build-mkbootimage/ of the repository; nothing else is touched.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 KERNEL_IMAGE [OUTPUT]" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
kernel=$(realpath "$1")
out=$(realpath -m "${2:-bootimage}")
[ -f "$kernel" ] || { echo "mkbootimage: no such file: $1" >&2; exit 1; }
if [ "$(od -An -j56 -N4 -c "$kernel" | tr -d ' ')" != 'ARMd' ]; then
  echo "mkbootimage: $1 is not an arm64 kernel Image (no \"ARM\\x64\" magic)" >&2
  exit 1
fi
[ -f "$top/.deps/arm64/libfdt-1.7.2-2+b1/usr/lib/aarch64-linux-gnu/libfdt.a" ] || "$top/scripts/setup.sh"

work="$top/build-mkbootimage"
jobs=$(nproc)
cmake -S "$top" -B "$work/host" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/host" --target host_tools -j "$jobs" >/dev/null
cmake -S "$top" -B "$work/aarch64" -DQB_ROLE=aarch64 \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DQB_HOST_TOOLS="$work/host/tools" -DQB_KERNEL="$kernel" >/dev/null
cmake --build "$work/aarch64" --target bootimage_image -j "$jobs" >/dev/null
cp "$work/aarch64/images/bootimage" "$out"
echo "mkbootimage: $out ($(stat -c %s "$out") bytes) carries $kernel"

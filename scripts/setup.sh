#!/usr/bin/env bash
# Installs everything the build and the tests need, by Debian package name,
# and unpacks the arm64 packages used as build inputs and test payloads into
# .deps/. Idempotent: when everything is present it only checks and returns.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
deps="$top/.deps"
mkdir -p "$deps"

sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$top/scripts/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

updated=0
apt_update() { [ "$updated" -eq 1 ] || { sudo_ apt-get update -qq; updated=1; }; }

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  sudo_ dpkg --add-architecture arm64
  updated=0; apt_update
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  sudo_ env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# arm64 packages that are inputs, not tools: extracted, never installed
# (libfdt-dev has no Multi-Arch field; installing it for arm64 would remove
# the host's copy).
fetch_arm64() { # name-in-.deps package
  local dir="$deps/arm64/$1" pkg="$2"
  [ -f "$dir/.done" ] && return 0
  apt_update
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && apt-get download -qq "$pkg:arm64" && dpkg-deb -x ./*.deb . && rm -f ./*.deb)
  touch "$dir/.done"
}

kver=$(cat "$deps/kernel-version" 2>/dev/null || true)
if [ -z "$kver" ]; then
  apt_update
  # The meta package names the current kernel ABI, e.g. linux-image-6.1.0-NN-arm64.
  kver=$(apt-cache depends linux-image-arm64:arm64 2>/dev/null \
         | sed -n 's/.*Depends: linux-image-\([0-9][^ :]*-arm64\).*/\1/p' | head -n1)
  [ -n "$kver" ] || { echo "setup: cannot find the arm64 kernel version" >&2; exit 1; }
  echo "$kver" > "$deps/kernel-version"
fi
fetch_arm64 linux "linux-image-$kver-unsigned"
fetch_arm64 busybox busybox-static
fetch_arm64 libfdt libfdt-dev
# Debian's arm64 xz decoder, the benchmark's reference under qemu-user.
fetch_arm64 xz-utils xz-utils
fetch_arm64 liblzma liblzma5
ln -sf "$(ls "$deps"/arm64/linux/boot/vmlinuz-* | head -n1)" "$deps/Image"
ln -sf "$deps/arm64/busybox/bin/busybox" "$deps/busybox"

#!/usr/bin/env bash
# Installs everything the build and the tests need, by Debian package name,
# and unpacks the arm64 packages used as build inputs and test payloads into
# .deps/. Idempotent: when everything is present it only checks and returns.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
deps="$top/.deps"
mkdir -p "$deps"

. "$top/scripts/setup_lock.sh"
. "$top/scripts/apt_download.sh"
# Runs of this script wait for each other (apt and dpkg would not).
setup_lock "$top"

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

# arm64 packages that are inputs, not tools: extracted, never installed.
fetch_arm64() { # name-in-.deps package
  local dir="$deps/arm64/$1" pkg="$2"
  [ -f "$dir/.done" ] && return 0
  apt_update
  rm -rf "$dir" && mkdir -p "$dir"
  apt_download "$dir" apt-get download -qq "$pkg:arm64"
  (cd "$dir" && dpkg-deb -x ./*.deb . && rm -f ./*.deb)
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

# libfdt from Debian 13: 1.6.1 (Debian 12) loops for ever on a tree whose
# property length wraps the structure offset, and the raw path reads the
# board's tree before anything could time it out. The package comes from the
# same Debian archive through a private source list and private apt state
# kept in .deps, so the machine's own sources, lists and caches stay as they
# are. Both architectures: arm64 for the image, amd64 for the host builds;
# extracted, never installed (libfdt-dev has no Multi-Arch field, and the
# machine keeps its own libfdt).
fdt_version=1.7.2-2+b1
fdt_apt() {
  local a="$deps/apt-trixie"
  apt-get -o Dir::Etc::sourcelist="$a/sources.list" -o Dir::Etc::sourceparts=- \
    -o Dir::State::Lists="$a/lists" -o Dir::Cache="$a/cache" \
    -o APT::Architectures::=amd64 -o APT::Architectures::=arm64 "$@"
}
fdt_updated=0
fetch_fdt() { # arch
  local dir="$deps/$1/libfdt-$fdt_version" a="$deps/apt-trixie"
  [ -f "$dir/.done" ] && return 0
  if [ "$fdt_updated" -eq 0 ]; then
    mkdir -p "$a/lists/partial" "$a/cache/archives/partial"
    # The same archive the machine's own sources name for its release.
    local codename mirror
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(TARGET_OF)' \
             | awk -v s="$codename" '$2 == s && $3 == "deb" { print $1; exit }')
    [ -n "$mirror" ] || { echo "setup: no Debian archive for $codename in the apt sources" >&2; exit 1; }
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" \
      > "$a/sources.list"
    fdt_apt update -qq
    fdt_updated=1
  fi
  rm -rf "$dir" && mkdir -p "$dir"
  apt_download "$dir" fdt_apt download -qq "libfdt-dev:$1=$fdt_version"
  (cd "$dir" && dpkg-deb -x ./*.deb . && rm -f ./*.deb)
  touch "$dir/.done"
}
fetch_fdt arm64
fetch_fdt amd64
# Debian's arm64 xz decoder, the benchmark's reference under qemu-user.
fetch_arm64 xz-utils xz-utils
fetch_arm64 liblzma liblzma5
ln -sf "$(ls "$deps"/arm64/linux/boot/vmlinuz-* | head -n1)" "$deps/Image"
ln -sf "$deps/arm64/busybox/bin/busybox" "$deps/busybox"

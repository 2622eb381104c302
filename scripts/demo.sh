#!/usr/bin/env bash
# A first look: boots Debian's arm64 kernel through bootimage in QEMU, the
# way a boot loader would start a kernel Image, with a busybox initramfs.
# The console is shown as it runs: the wrapper's "Uncompressing... done,
# booting...", the kernel's log, the initramfs's greeting; then the machine
# powers itself off. Run scripts/build.sh first (it ends by running this).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"

image="$build/aarch64/bootimage"
[ -d "$image" ] && image="$image/bootimage"   # inside the folder's build directory
initrd="$build/tests/payloads/initramfs.cpio.gz"
for f in "$image" "$initrd"; do
  [ -f "$f" ] || { echo "demo: $f is missing; run scripts/build.sh first" >&2; exit 1; }
done

# Raw entry: QEMU loads bootimage like a kernel Image and enters its first
# byte with x0 = the device tree; bootimage decompresses the kernel it
# carries and enters it.
boot_raw() {
  echo "demo: booting $image (Debian's kernel inside) in qemu-system-aarch64 -M virt"
  echo "------------------------------------------------------------------------"
  timeout 300 qemu-system-aarch64 -M virt,gic-version=3 -cpu cortex-a57 -m 1024 \
    -display none -monitor none -serial stdio -nodefaults \
    -kernel "$image" -initrd "$initrd" \
    -append "console=ttyAMA0 panic=-1 rdinit=/init" </dev/null
  echo "------------------------------------------------------------------------"
  echo "demo: the machine powered off"
}

boot_raw

#!/usr/bin/env bash
# A first look: boots Debian's arm64 kernel through bootimage in QEMU, the
# way a boot loader would start a kernel Image, with a busybox initramfs.
# The console is shown as it runs: the wrapper's "Uncompressing... done,
# booting...", the kernel's log, the initramfs's greeting; then the machine
# powers itself off. Run scripts/build.sh first (it ends by running this).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"

image="$build/aarch64/images/bootimage"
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

# UEFI entry: Debian's UEFI firmware starts the same file as an EFI
# application (the command line as its load options, the initramfs offered
# on the initrd media path); the stub places a copy, builds the device tree,
# leaves the boot services and enters the copy's raw entry.
boot_uefi() {
  local vars
  vars=$(mktemp)
  cp /usr/share/AAVMF/AAVMF_VARS.fd "$vars"
  echo "demo: booting $image as a UEFI application on Debian's firmware (-M virt,acpi=off)"
  echo "------------------------------------------------------------------------"
  timeout 300 qemu-system-aarch64 -M virt,acpi=off -cpu cortex-a57 -m 1024 \
    -display none -monitor none -serial stdio -no-reboot \
    -boot menu=on,splash-time=0 \
    -drive if=pflash,format=raw,readonly=on,file=/usr/share/AAVMF/AAVMF_CODE.fd \
    -drive if=pflash,format=raw,file="$vars" \
    -device virtio-rng-pci \
    -kernel "$image" -initrd "$initrd" \
    -append "console=ttyAMA0 panic=-1" </dev/null || echo "demo: the UEFI boot did not finish"
  rm -f "$vars"
  echo "------------------------------------------------------------------------"
  echo "demo: the machine powered off"
}

boot_raw
boot_uefi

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

# QEMU runs as a background child the script waits for, so that a signal is
# acted on at once: Ctrl+C (SIGINT to the process group), or SIGTERM or
# SIGHUP to the script alone, runs the trap while QEMU still runs, and the
# trap stops QEMU. Either way the run ends at once, with no temporary file
# left and the signal's own status.
vars=""
remove_vars() {
  [ -z "$vars" ] || rm -f -- "$vars"
  vars=""
}
stop() { # PID...: ends the children named and waits for them
  local p
  for p in "$@"; do
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
}
on_signal() { # SIGNAL
  trap - "$1"
  # Every child still running: the signal may come between the start of
  # QEMU and the line that notes its pid.
  stop $(jobs -p)
  remove_vars
  echo >&2
  echo "demo: stopped by SIG$1" >&2
  trap - EXIT
  kill -s "$1" "$$"
}
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM
trap 'on_signal HUP' HUP
trap remove_vars EXIT

# run_qemu ARGS...: qemu-system-aarch64 with ARGS, stopped after 300 s (status
# 124 then); its status.
run_qemu() {
  local rc=0 ended="" qemu_pid limit_pid
  qemu-system-aarch64 "$@" </dev/null &
  qemu_pid=$!
  sleep 300 &
  limit_pid=$!
  wait -n -p ended "$qemu_pid" "$limit_pid" || rc=$?
  if [ "$ended" = "$limit_pid" ]; then
    stop "$qemu_pid"
    rc=124
  else
    stop "$limit_pid"
  fi
  return "$rc"
}

# Raw entry: QEMU loads bootimage like a kernel Image and enters its first
# byte with x0 = the device tree; bootimage decompresses the kernel it
# carries and enters it.
boot_raw() {
  echo "demo: booting $image (Debian's kernel inside) in qemu-system-aarch64 -M virt"
  echo "------------------------------------------------------------------------"
  run_qemu -M virt,gic-version=3 -cpu cortex-a57 -m 1024 \
    -display none -monitor none -serial stdio -nodefaults \
    -kernel "$image" -initrd "$initrd" \
    -append "console=ttyAMA0 panic=-1 rdinit=/init"
  echo "------------------------------------------------------------------------"
  echo "demo: the machine powered off"
}

# UEFI entry: Debian's UEFI firmware starts the same file as an EFI
# application (the command line as its load options, the initramfs offered
# on the initrd media path); the stub places a copy, builds the device tree,
# leaves the boot services and enters the copy's raw entry.
boot_uefi() {
  vars=$(mktemp)
  cp /usr/share/AAVMF/AAVMF_VARS.fd "$vars"
  echo "demo: booting $image as a UEFI application on Debian's firmware (-M virt,acpi=off)"
  echo "------------------------------------------------------------------------"
  run_qemu -M virt,acpi=off -cpu cortex-a57 -m 1024 \
    -display none -monitor none -serial stdio -no-reboot \
    -boot menu=on,splash-time=0 \
    -drive if=pflash,format=raw,readonly=on,file=/usr/share/AAVMF/AAVMF_CODE.fd \
    -drive if=pflash,format=raw,file="$vars" \
    -device virtio-rng-pci \
    -kernel "$image" -initrd "$initrd" \
    -append "console=ttyAMA0 panic=-1" || echo "demo: the UEFI boot did not finish"
  remove_vars
  echo "------------------------------------------------------------------------"
  echo "demo: the machine powered off"
}

boot_raw
boot_uefi

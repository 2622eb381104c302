#!/bin/sh
# Makes a gzip-compressed initramfs (newc cpio) from an arm64 static busybox.
# Its /init prints the marker line
#   initramfs: busybox /init reached
# then the kernel's version and the command line, and powers the machine off.
#
# usage: mkinitramfs.sh BUSYBOX OUTPUT
set -eu
busybox=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/proc" "$work/sys" "$work/dev"
cp "$busybox" "$work/bin/busybox"
chmod 755 "$work/bin/busybox"
cat > "$work/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
echo "initramfs: busybox /init reached"
echo "kernel: $(/bin/busybox uname -r -m)"
echo "command line: $(/bin/busybox cat /proc/cmdline)"
/bin/busybox poweroff -f
INIT
chmod 755 "$work/init"
(cd "$work" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) | gzip -n -9 > "$out.tmp"
mv "$out.tmp" "$out"

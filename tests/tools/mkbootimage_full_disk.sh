#!/bin/bash
# scripts/mkbootimage.sh onto a file system too small for the image (a
# 128 KiB tmpfs in a private mount namespace) that holds an earlier image:
# the run fails with a message that names OUTPUT and the reason, the earlier
# image stays byte for byte, and no temporary file is left. Then the same
# file system grown to 4 MiB: the image replaces the earlier one, with the
# earlier one's permissions.
# Needs root (a mount); exits 77 (skipped) otherwise.
# usage: mkbootimage_full_disk.sh TOP KERNEL REFERENCE WORKDIR
set -u
top=$1; kernel=$2; reference=$3; work=$4
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "needs root and unshare; skipped"; exit 77
fi
rm -rf "$work"
mkdir -p "$work/fs"
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
head -c 102400 /dev/urandom > "$work/earlier"
chmod 640 "$work/earlier"

unshare -m --propagation private bash -c '
    top=$1 kernel=$2 work=$3
    mount -t tmpfs -o size=128k tmpfs "$work/fs" || exit 3
    cp -p "$work/earlier" "$work/fs/bootimage"
    "$top/scripts/mkbootimage.sh" "$kernel" "$work/fs/bootimage" >"$work/out.full" 2>&1
    echo $? > "$work/status.full"
    cp -p "$work/fs/bootimage" "$work/after.full"
    ls -A "$work/fs" > "$work/left.full"
    mount -o remount,size=4m "$work/fs" || exit 3
    "$top/scripts/mkbootimage.sh" "$kernel" "$work/fs/bootimage" >"$work/out.room" 2>&1
    echo $? > "$work/status.room"
    cp -p "$work/fs/bootimage" "$work/after.room"
    ls -A "$work/fs" > "$work/left.room"' - "$top" "$kernel" "$work" ||
    { echo "FAIL the namespace could not be set up"; exit 1; }

[ "$(cat "$work/status.full")" != 0 ] || fail "full: exit status 0"
grep -qxF "mkbootimage: cannot write OUTPUT $work/fs/bootimage: No space left on device" "$work/out.full" ||
    fail "full: message: $(cat "$work/out.full")"
cmp -s "$work/earlier" "$work/after.full" || fail "full: the earlier image changed"
[ "$(cat "$work/left.full")" = bootimage ] || fail "full: files left: $(cat "$work/left.full")"

[ "$(cat "$work/status.room")" = 0 ] || fail "room: status $(cat "$work/status.room"): $(cat "$work/out.room")"
cmp -s "$reference" "$work/after.room" || fail "room: not the build's image"
[ "$(stat -c %a "$work/after.room")" = 640 ] || fail "room: mode $(stat -c %a "$work/after.room")"
[ "$(cat "$work/left.room")" = bootimage ] || fail "room: files left: $(cat "$work/left.room")"

[ $fails -eq 0 ] && echo "all mkbootimage full-disk checks passed"
exit $fails

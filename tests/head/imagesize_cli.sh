#!/bin/sh
# imagesize, the image build's last step: run again on a freshly linked
# image it writes the same two words the build did; a kernel that is not the
# one the image carries, a symbol listing without the words' places, or an
# image already written, get a message, a non-zero exit and an untouched
# image.
# usage: imagesize_cli.sh IMAGESIZE IMAGE KERNEL OBJCOPY NM WORKDIR
set -u
tool=$1; image=$2; kernel=$3; objcopy=$4; nm=$5; work=$6
rm -rf "$work"
mkdir -p "$work"
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }

"$objcopy" -O binary "$image.elf" "$work/flat" || fail "objcopy"
"$nm" "$image.elf" > "$work/symbols" || fail "nm"

expect_failure() {
    name=$1; text=$2; shift 2
    cp "$work/flat" "$work/try.$name"
    if "$tool" "$work/try.$name" "$@" 2>"$work/err.$name"; then
        fail "$name: exit status 0"; return
    fi
    grep -q "$text" "$work/err.$name" || { fail "$name: message lacks '$text':"; cat "$work/err.$name"; }
    cmp -s "$work/flat" "$work/try.$name" || fail "$name: image changed"
    ls "$work" | grep -q '\.tmp$' && fail "$name: temporary file left"
}

head -c 4096 "$kernel" > "$work/short-kernel"
expect_failure other-kernel "not the kernel the image carries" "$work/symbols" --kernel "$work/short-kernel"
grep -v ' kernel_image_size$' "$work/symbols" > "$work/symbols-without"
expect_failure no-symbol "symbol kernel_image_size missing" "$work/symbols-without" --kernel "$kernel"
expect_failure no-kernel "cannot read" "$work/symbols" --kernel "$work/no-such-kernel"
cp "$image" "$work/written"
if "$tool" "$work/written" "$work/symbols" --kernel "$kernel" 2>"$work/err.twice"; then
    fail "twice: exit status 0"
fi
grep -q "already set" "$work/err.twice" || fail "twice: message"
cmp -s "$image" "$work/written" || fail "twice: image changed"
"$tool" "$work/flat" 2>/dev/null && fail "usage: exit status 0"

# The build's own result, once more from the linked image.
"$tool" "$work/flat" "$work/symbols" --kernel "$kernel" || fail "good: exit status"
cmp -s "$image" "$work/flat" || fail "good: differs from the built image"

[ $fails -eq 0 ] && echo "all imagesize checks passed"
[ $fails -eq 0 ]

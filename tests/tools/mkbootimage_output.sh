#!/bin/bash
# scripts/mkbootimage.sh as a user meets it, with a small test kernel:
# - with no OUTPUT, from the repository root, the image goes to
#   build-mkbootimage/bootimage, the message names that file with its size,
#   and nothing in the source tree is written;
# - kernel and OUTPUT names that the shell can pass but a build system or a
#   command's options would take apart (';', blanks, a leading '-', '$(...)',
#   a trailing newline) give the same image as the build's own;
# - refusals name the user's file and come before anything is built (the
#   kernel copy of the work folder stays as it was, no step line is printed).
# The image around the test kernel is the one the build makes from it
# (REFERENCE).
# usage: mkbootimage_output.sh TOP KERNEL REFERENCE WORKDIR
set -u
top=$1; kernel=$2; reference=$3; work=$4
rm -rf "$work"
mkdir -p "$work"
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
mk=$top/scripts/mkbootimage.sh

# No OUTPUT, from the repository root.
touch "$work/marker"
sleep 1
(cd "$top" && "$mk" "$kernel") >"$work/out.default" 2>&1 || fail "default: status $?: $(cat "$work/out.default")"
image=$top/build-mkbootimage/bootimage
cmp -s "$image" "$reference" || fail "default: $image is not the build's image"
size=$(stat -c %s "$reference")
grep -qxF "mkbootimage: $image ($size bytes) carries $kernel" "$work/out.default" ||
    fail "default: last line does not name $image with $size bytes: $(tail -n 1 "$work/out.default")"
[ -e "$top/bootimage/bootimage" ] && fail "default: bootimage/bootimage written"
written=$(find "$top" -mindepth 1 \( -path "$top/.git" -o -path "$top/.deps" -o -path "$top/build*" \
    -o -name __pycache__ \) -prune -o -newer "$work/marker" -print)
[ -z "$written" ] || fail "default: written in the source tree: $written"

# Awkward names, for the kernel and for OUTPUT, from the test folder.
names=(';' 'a;b c.bin' '-k.bin' '--help' '$(touch pwned)' '`touch pwned`' "x'y\"z" $'nl\n' ' lead')
i=0
for name in "${names[@]}"; do
    i=$((i + 1))
    mkdir "$work/n$i"
    cp "$kernel" "$work/n$i/$name"
    (cd "$work/n$i" && "$mk" "$name" "$name.img") >"$work/out.n$i" 2>&1 ||
        fail "name $i ($name): status $?: $(cat "$work/out.n$i")"
    cmp -s "$work/n$i/$name.img" "$reference" || fail "name $i ($name): not the build's image"
    [ "$(find "$work/n$i" -mindepth 1 -printf x)" = xx ] || fail "name $i ($name): files left: $(ls -A "$work/n$i")"
    [ -e "$work/n$i/pwned" ] && fail "name $i ($name): ran as shell"
done

# Refusals. The kernel is one the work folder has not seen, so that a run
# that went on would have to pack it.
copy=$top/build-mkbootimage/kernel/Image
cp "$kernel" "$work/fresh"
printf 'fresh %s' "$(date +%s%N)" | dd of="$work/fresh" bs=1 seek=1024 conv=notrunc 2>/dev/null
cp "$copy" "$work/copy.before"
mkdir "$work/afolder"
printf 'not a kernel, longer than the header of one .................................' > "$work/text"
# A kernel of 2 GiB (sparse), header and all: too large for the payload.
truncate -s 2147483648 "$work/huge"
dd if="$kernel" of="$work/huge" bs=64 count=1 conv=notrunc 2>/dev/null
# kernel | OUTPUT | text the message must hold
while IFS='|' read -r k o text; do
    "$mk" "$k" "$o" >"$work/out.refused" 2>&1 && { fail "$k $o: exit status 0"; continue; }
    grep -qF -- "$text" "$work/out.refused" || fail "$k $o: message lacks '$text': $(cat "$work/out.refused")"
    grep -qE 'compiling|packing|linking' "$work/out.refused" && fail "$k $o: built before refusing"
    [ -z "$(ls -A "$work/afolder")" ] || fail "$k $o: written into $work/afolder"
done <<CASES
$work/fresh|$work/afolder|OUTPUT $work/afolder is a folder
$work/fresh|$work/no-such-folder/img|no folder $work/no-such-folder for OUTPUT $work/no-such-folder/img
$work/fresh|$work/afolder/sub/|OUTPUT $work/afolder/sub/ ends in '/'
$work/fresh|/dev/null|OUTPUT /dev/null exists and is not a regular file
$work/fresh||OUTPUT is an empty name
$work/no-such-kernel|$work/img|no such file: $work/no-such-kernel
$work/text|$work/img|$work/text is not an arm64 kernel Image
/dev/zero|$work/img|/dev/zero is not a regular file
$work/afolder|$work/img|$work/afolder is not a regular file
$work/huge|$work/img|$work/huge is 2 GiB or larger
CASES
rm -f "$work/huge"
cmp -s "$copy" "$work/copy.before" || fail "refusals: the work folder's kernel copy changed"
[ -e "$work/img" ] && fail "refusals: an image was written"
ls -A "$work" | grep -q '^\.mkbootimage' && fail "refusals: temporary file left"

[ $fails -eq 0 ] && echo "all mkbootimage output checks passed"
exit $fails

#!/bin/sh
# Bad input to xzpack: a clear message, a non-zero exit, and no output file.
# usage: xzpack_cli.sh XZPACK WORKDIR
set -u
pack=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
fails=0

expect_failure() {
    name=$1; input=$2; text=$3
    out="$work/out.$name"
    if "$pack" "$input" "$out" 2>"$work/err.$name"; then
        echo "FAIL $name: exit status 0"; fails=$((fails + 1)); return
    fi
    if ! grep -q "$text" "$work/err.$name"; then
        echo "FAIL $name: message lacks '$text':"; cat "$work/err.$name"; fails=$((fails + 1))
    fi
    if ls "$work" | grep -q "^out\.$name"; then
        echo "FAIL $name: output file left behind"; fails=$((fails + 1))
    fi
}

expect_failure missing "$work/no-such-file" "cannot open"
mkdir "$work/adir"
expect_failure directory "$work/adir" "not a regular file"
: > "$work/empty"
expect_failure empty "$work/empty" "empty file"
truncate -s 2147483648 "$work/huge"
expect_failure huge "$work/huge" "2 GiB or larger"
rm -f "$work/huge"

# Wrong argument count: usage, non-zero.
if "$pack" "$work/empty" 2>/dev/null; then echo "FAIL usage: exit status 0"; fails=$((fails + 1)); fi

# A small good input packs and replaces an older output whole.
printf 'some kernel bytes \224\224\224\224' > "$work/small"
echo old > "$work/out.small"
if ! "$pack" "$work/small" "$work/out.small"; then echo "FAIL small: packing failed"; fails=$((fails + 1)); fi
size=$(stat -c %s "$work/out.small")
if [ "$size" -lt 60 ]; then echo "FAIL small: output of $size bytes"; fails=$((fails + 1)); fi
if ls "$work" | grep -q '\.tmp'; then echo "FAIL small: temporary file left"; fails=$((fails + 1)); fi

[ $fails -eq 0 ] && echo "all xzpack input checks passed"
exit $fails

#!/bin/bash
# Several scripts/mkbootimage.sh runs at once from one checkout, with
# different kernels and OUTPUTs: each ends with an image around its own
# kernel (the image holds the payload xzpack makes of that kernel, and not
# the other's). While another run holds the work folder a run says that it
# waits; one stopped by SIGTERM while it waits ends at once, leaves its
# earlier OUTPUT as it was and no temporary file. Each run with a new kernel
# prints a line as it packs and as it links.
# usage: mkbootimage_two_runs.sh TOP KERNEL XZPACK WORKDIR
set -u
top=$1; kernel=$2; pack=$3; work=$4
rm -rf "$work"
mkdir -p "$work"
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
mk=$top/scripts/mkbootimage.sh

# variant NAME: a copy of the test kernel with bytes of its own inside (past
# the header), and the payload xzpack makes of it.
variant() {
    cp "$kernel" "$work/$1"
    printf '%s %s' "$1" "$(date +%s%N)" | dd of="$work/$1" bs=1 seek=4096 conv=notrunc 2>/dev/null
    "$pack" "$work/$1" "$work/$1.payload"
}
# carries IMAGE NAME OTHER: IMAGE holds NAME's payload and not OTHER's.
carries() {
    python3 - "$1" "$work/$2.payload" "$work/$3.payload" <<'PY'
import sys
img, own, other = (open(p, "rb").read() for p in sys.argv[1:])
sys.exit(0 if own in img and other not in img else 1)
PY
}
# wait_for FILE TEXT: until FILE holds TEXT, 1200 looks at most.
wait_for() {
    local n=0
    until grep -qF -- "$2" "$1" 2>/dev/null; do
        n=$((n + 1))
        [ $n -le 1200 ] || return 1
        sleep 0.1
    done
}
waiting="waiting for another mkbootimage run to finish with $top/build-mkbootimage"

# The work folder's lock held by the test: both runs and a third say they
# wait; the third is stopped with SIGTERM; then both go on.
mkdir -p "$top/build-mkbootimage"
variant a; variant b
mkdir "$work/out-a" "$work/out-b" "$work/out-c"
head -c 4096 /dev/urandom > "$work/out-c/bootimage"
cp "$work/out-c/bootimage" "$work/earlier-c"
exec 8>>"$top/build-mkbootimage/lock"
flock 8
"$mk" "$work/a" "$work/out-a/bootimage" >"$work/log-a" 2>&1 8<&- &
pid_a=$!
"$mk" "$work/b" "$work/out-b/bootimage" >"$work/log-b" 2>&1 8<&- &
pid_b=$!
"$mk" "$work/a" "$work/out-c/bootimage" >"$work/log-c" 2>&1 8<&- &
pid_c=$!
for x in a b c; do
    wait_for "$work/log-$x" "$waiting" || fail "held: run $x does not say it waits: $(cat "$work/log-$x")"
done
kill -TERM $pid_c
n=0
while kill -0 $pid_c 2>/dev/null && [ $n -lt 1200 ]; do sleep 0.1; n=$((n + 1)); done
if kill -0 $pid_c 2>/dev/null; then
    fail "held: the stopped run goes on waiting"
    kill -KILL $pid_c
fi
wait $pid_c
status=$?
[ $status -ne 0 ] || fail "held: the stopped run ended with status 0"
cmp -s "$work/out-c/bootimage" "$work/earlier-c" || fail "held: the stopped run changed its OUTPUT"
[ "$(ls -A "$work/out-c")" = bootimage ] || fail "held: files left by the stopped run: $(ls -A "$work/out-c")"
exec 8<&-
wait $pid_a || fail "held: run a: status $?: $(cat "$work/log-a")"
wait $pid_b || fail "held: run b: status $?: $(cat "$work/log-b")"
carries "$work/out-a/bootimage" a b || fail "held: run a's image does not carry its kernel"
carries "$work/out-b/bootimage" b a || fail "held: run b's image does not carry its kernel"

# Two runs started together, three times.
for round in 1 2 3; do
    variant "p$round"; variant "q$round"
    mkdir "$work/out-p$round" "$work/out-q$round"
    "$mk" "$work/p$round" "$work/out-p$round/img" >"$work/log-p$round" 2>&1 &
    pid_p=$!
    "$mk" "$work/q$round" "$work/out-q$round/img" >"$work/log-q$round" 2>&1 &
    pid_q=$!
    wait $pid_p || fail "round $round: run p: status $?: $(cat "$work/log-p$round")"
    wait $pid_q || fail "round $round: run q: status $?: $(cat "$work/log-q$round")"
    carries "$work/out-p$round/img" "p$round" "q$round" || fail "round $round: run p's image"
    carries "$work/out-q$round/img" "q$round" "p$round" || fail "round $round: run q's image"
    [ "$(cat "$work/log-p$round" "$work/log-q$round" | grep -cF -- "$waiting")" -le 1 ] ||
        fail "round $round: both runs waited"
    # A new kernel each time: each run tells of its packing and linking.
    for x in p q; do
        grep -qF "mkbootimage: packing $work/$x$round with xzpack" "$work/log-$x$round" ||
            fail "round $round: run $x does not say it packs: $(cat "$work/log-$x$round")"
        grep -qxF "mkbootimage: linking the image" "$work/log-$x$round" ||
            fail "round $round: run $x does not say it links"
    done
done

[ $fails -eq 0 ] && echo "all mkbootimage two-run checks passed"
exit $fails

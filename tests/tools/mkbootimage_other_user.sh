#!/bin/bash
# scripts/mkbootimage.sh beside a second user of the machine (nobody) who can
# read the checkout, as every user can under the usual umask 022:
# - after a run, that user cannot open the work folder's lock, even where
#   an earlier lock was left readable by all;
# - while that user holds a lock on the work folder itself, a run neither
#   waits for it nor says it waits, and ends with its image.
# Needs root (a second user); exits 77 (skipped) otherwise, and where that
# user cannot reach the work folder at all (then nothing of it can be held).
# usage: mkbootimage_other_user.sh TOP KERNEL REFERENCE WORKDIR
set -u
top=$1; kernel=$2; reference=$3; work=$4
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "needs root and setpriv; skipped"; exit 77
fi
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
rm -rf "$work"
mkdir -p "$work"
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
mk=$top/scripts/mkbootimage.sh
wk=$top/build-mkbootimage
lock=$wk/lock
mkdir -p "$wk"
if ! as_nobody test -r "$wk" -a -x "$wk"; then
    echo "nobody cannot reach $wk; skipped"; exit 77
fi
holder=
trap '[ -z "$holder" ] || { kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; }' EXIT

# A lock left readable by all, as a file made under umask 022 is.
: >>"$lock"
chmod 644 "$lock"
"$mk" "$kernel" "$work/first.img" >"$work/log.first" 2>&1 ||
    fail "first run: status $?: $(cat "$work/log.first")"
cmp -s "$work/first.img" "$reference" || fail "first run: not the build's image"
if as_nobody flock -n "$lock" true 2>/dev/null; then
    fail "the second user can open and lock $lock (mode $(stat -c %a "$lock"))"
fi

# The second user locks the work folder itself, and every name in it that
# it can open, for as long as the run takes. (setpriv itself, not the
# function, so that $! is the holder's pid; Debian's python, which that
# user can run.)
setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '
import fcntl, os, sys, time
held = []
for name in [sys.argv[1]] + [os.path.join(sys.argv[1], n) for n in os.listdir(sys.argv[1])]:
    try:
        fd = os.open(name, os.O_RDONLY)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        held.append(fd)
    except OSError:
        pass
print("held", len(held), flush=True)
time.sleep(600)' "$wk" >"$work/held" &
holder=$!
n=0
until grep -q '^held' "$work/held" 2>/dev/null; do
    n=$((n + 1))
    [ $n -le 1200 ] || { echo "FAIL the second user's locks were never taken"; exit 1; }
    sleep 0.1
done
echo "the second user holds $(cut -d' ' -f2 "$work/held") locks in $wk"

"$mk" "$kernel" "$work/second.img" >"$work/log.second" 2>&1 &
run=$!
# Until the run ends, or says it waits (then it would wait for ever).
n=0
while kill -0 $run 2>/dev/null; do
    if grep -q "waiting for another mkbootimage run" "$work/log.second"; then
        fail "the run waits for the second user: $(cat "$work/log.second")"
        kill -TERM $run
        break
    fi
    n=$((n + 1))
    [ $n -le 6000 ] || { fail "the run has not ended after 6000 looks"; kill -TERM $run; break; }
    sleep 0.1
done
wait $run || fail "second run: status $?: $(cat "$work/log.second")"
cmp -s "$work/second.img" "$reference" || fail "second run: not the build's image"

[ $fails -eq 0 ] && echo "all mkbootimage other-user checks passed"
exit $fails

#!/bin/sh
# Where xzpack's output goes, in the two places that decide it when it fails
# or when others share the folder:
# - in a sticky folder that every user may write (as /tmp), a second user
#   (nobody) plants a file of its own, or a link to a file only root may
#   write, at the name the run's temporary file would have had if it were
#   named after OUTPUT and the process id; the run's payload is still
#   written whole into a file of root's own, and the planted file and the
#   link's target stay as they were;
# - on a full file system (a small tmpfs in a private mount namespace) the
#   run fails with a message naming OUTPUT, leaves the older OUTPUT byte for
#   byte and no temporary file.
# Needs root (a second user, a mount); exits 77 (skipped) otherwise.
# usage: xzpack_output.sh XZPACK KERNEL WORKDIR
set -u
pack=$1; kernel=$2; work=$3
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null || ! command -v unshare >/dev/null; then
    echo "needs root, setpriv and unshare; skipped"; exit 77
fi
rm -rf "$work"
mkdir -p "$work"
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
shared=$(mktemp -d /tmp/xzpack-shared.XXXXXX)
trap 'rm -rf "$shared"' EXIT
chmod 1777 "$shared"

head -c 1048576 "$kernel" > "$work/input"
"$pack" "$work/input" "$work/reference" || { echo "FAIL packing the reference"; exit 1; }

# plant KIND NAME: as nobody, puts a file (KIND file) or a link to the
# root-only file (KIND link) at NAME.
echo "only root may write this" > "$work/root-only"
chmod 600 "$work/root-only"
cp "$work/root-only" "$work/root-only.before"
for kind in file link; do
    out=$shared/out.$kind
    # The shell plants the file at OUTPUT.tmp<its own pid>, then becomes
    # xzpack with that same pid.
    sh -c '
        if [ "$1" = file ]; then
            setpriv --reuid=65534 --regid=65534 --clear-groups \
                sh -c "echo planted by nobody > \"\$0\"; chmod 666 \"\$0\"" "$2.tmp$$"
        else
            setpriv --reuid=65534 --regid=65534 --clear-groups ln -s "$5" "$2.tmp$$"
        fi
        echo $$ > "$6"
        exec "$3" "$4" "$2"' - "$kind" "$out" "$pack" "$work/input" "$work/root-only" "$work/pid.$kind" \
        2>"$work/err.$kind" || fail "$kind: exit status $?: $(cat "$work/err.$kind")"
    planted=$out.tmp$(cat "$work/pid.$kind")
    [ -f "$out" ] && [ ! -L "$out" ] || { fail "$kind: no regular file at OUTPUT"; continue; }
    [ "$(stat -c %u "$out")" = 0 ] || fail "$kind: OUTPUT owned by uid $(stat -c %u "$out")"
    [ $(( 0$(stat -c %a "$out") & 022 )) -eq 0 ] || fail "$kind: OUTPUT mode $(stat -c %a "$out")"
    cmp -s "$out" "$work/reference" || fail "$kind: OUTPUT is not the payload"
    if [ $kind = file ]; then
        [ "$(cat "$planted")" = "planted by nobody" ] || fail "file: the planted file was written"
    else
        [ -L "$planted" ] || fail "link: the planted link is gone"
    fi
    cmp -s "$work/root-only" "$work/root-only.before" || fail "$kind: the root-only file was written"
    left=$(ls -A "$shared" | grep -v "^out\.$kind$" | grep -vxF "${planted##*/}" | grep -v '^out\.file')
    [ -z "$left" ] || fail "$kind: files left: $left"
done

# A full file system.
head -c 200000 /dev/urandom > "$work/noise"
mkdir -p "$work/small"
unshare -m --propagation private sh -c '
    mount -t tmpfs -o size=64k tmpfs "$1" || exit 3
    head -c 40000 /dev/urandom > "$1/out"
    cp "$1/out" "$2/out.before"
    "$3" "$4" "$1/out" 2>"$2/err.full"
    echo $? > "$2/status.full"
    cp "$1/out" "$2/out.after"
    ls -A "$1" > "$2/left.full"' - "$work/small" "$work" "$pack" "$work/noise" ||
    fail "full: the namespace could not be set up"
[ "$(cat "$work/status.full")" != 0 ] || fail "full: exit status 0"
grep -qF "cannot write $work/small/out: No space left on device" "$work/err.full" ||
    fail "full: message does not name OUTPUT: $(cat "$work/err.full")"
cmp -s "$work/out.before" "$work/out.after" || fail "full: the older OUTPUT changed"
[ "$(cat "$work/left.full")" = out ] || fail "full: files left: $(cat "$work/left.full")"

[ $fails -eq 0 ] && echo "all xzpack output checks passed"
exit $fails

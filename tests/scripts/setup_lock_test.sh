#!/usr/bin/env bash
# setup.sh's lock against a second user (nobody) acting in a TMPDIR every
# user can write, as /tmp is. With a home of root's own the lock lives there,
# out of that user's reach; without one (the cases below but the first), in
# TMPDIR: whatever that user plants at the lock's old or
# new name, setup.sh either proceeds or stops with a message naming the name;
# it never waits on that user, follows that user's link or creates a file
# through it. Two runs of one user still go one after the other, the second
# saying what it waits for.
#
# setup.sh runs in a checkout of its own whose .deps/ already holds every
# input (empty stand-ins), so it only checks the installed packages and the
# lock: nothing is downloaded or installed, the machine's apt state is not
# touched.
#
# usage: setup_lock_test.sh SOURCE_DIR   (root; 77 = skipped)
set -u
src=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root (acts as a second user)"; exit 77; }
command -v setpriv >/dev/null || { echo "no setpriv"; exit 77; }
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

work=$(mktemp -d)
holders=()
cleanup() {
  local p
  for p in "${holders[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }

# The checkout: the scripts, and a .deps/ in which every step is done.
co="$work/checkout"
mkdir -p "$co/.deps/arm64/linux/boot" "$co/.deps/arm64/busybox/bin"
cp -r "$src/scripts" "$co/scripts"
echo 6.1.0-0-arm64 > "$co/.deps/kernel-version"
for d in linux busybox xz-utils liblzma; do mkdir -p "$co/.deps/arm64/$d"; : > "$co/.deps/arm64/$d/.done"; done
for a in arm64 amd64; do mkdir -p "$co/.deps/$a/libfdt-1.7.2-2+b1"; : > "$co/.deps/$a/libfdt-1.7.2-2+b1/.done"; done
: > "$co/.deps/arm64/linux/boot/vmlinuz-6.1.0-0-arm64"
: > "$co/.deps/arm64/busybox/bin/busybox"

# Bounds every run: a set-up that hangs on a planted file fails the case
# instead of the whole test run.
guard=120

# run_setup TMP NAME: runs setup.sh with TMPDIR=TMP and HOME=$home (a
# folder that is not root's own unless a case says otherwise, so that the
# lock falls back to TMPDIR); output in $work/NAME.*
home=$work/not-a-home
run_setup() {
  HOME=$home TMPDIR=$1 timeout "$guard" "$co/scripts/setup.sh" >"$work/$2.out" 2>"$work/$2.err"
}

# A TMPDIR like /tmp: every user may create names, nobody may remove another's.
new_tmp() { local t="$work/tmp.$1"; mkdir "$t" && chmod 1777 "$t" && echo "$t"; }

# --- A home of root's own: the lock is there, whatever stands in TMPDIR. ---
T=$(new_tmp home)
home=$work/home
mkdir -m 700 "$home"
as_nobody sh -c "mkdir -m 777 $T/qb-setup.0"
run_setup "$T" home || { fail "home: status $?"; cat "$work/home.err"; }
[ -L "$co/.deps/Image" ] || fail "home: setup.sh did not get past the lock"
read -r kind owner mode < <(stat -c '%F %u %a' "$home/.cache/qb-setup")
[ "$kind $owner $mode" = "directory 0 700" ] || fail "home: the lock folder is '$kind $owner $mode'"
[ -z "$(ls -A "$T/qb-setup.0")" ] || fail "home: setup.sh wrote into the other user's folder"
rm -f "$co/.deps/Image"
home=$work/not-a-home

# --- What the second user plants, and what setup.sh must do. ---------------
# name | what nobody plants ($T = the TMPDIR, $V = a folder of root's) | expect
cases=(
  "old_fifo|mkfifo \$T/qb-setup.lock|proceeds"
  "old_link|ln -s \$V/made-through-link \$T/qb-setup.lock|proceeds"
  "old_file_held|touch \$T/qb-setup.lock|proceeds-held"
  "new_fifo|mkfifo \$T/qb-setup.0|refuses:fifo"
  "new_link|ln -s \$V \$T/qb-setup.0|refuses:symbolic link"
  "new_folder|mkdir -m 777 \$T/qb-setup.0|refuses:belongs to user 65534"
  "new_file|touch \$T/qb-setup.0|refuses:not a folder"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name plant expect <<<"$c"
  T=$(new_tmp "$name")
  V="$work/root.$name"
  mkdir -m 700 "$V"
  as_nobody sh -c "T=$T V=$V; $plant"
  before=$(ls -la "$V" | sha256sum)
  if [ "$expect" = proceeds-held ]; then
    # nobody holds a lock on the old name for as long as the case runs.
    # (setpriv itself, not the function, so that $! is the holder's pid)
    setpriv --reuid=65534 --regid=65534 --clear-groups \
      bash -c 'exec 8<"$1" && flock 8 && exec sleep 600' holder "$T/qb-setup.lock" &
    holders+=($!)
    for ((i = 0; i < 300; i++)); do
      flock -n "$T/qb-setup.lock" true 2>/dev/null || break
      sleep 0.1
    done
  fi
  run_setup "$T" "$name"
  rc=$?
  [ "$rc" -ne 124 ] || { fail "$name: setup.sh still waits after ${guard} s"; continue; }
  case "$expect" in
  proceeds*)
    [ "$rc" -eq 0 ] || { fail "$name: status $rc"; cat "$work/$name.err"; }
    [ -L "$co/.deps/Image" ] || fail "$name: setup.sh did not get past the lock"
    ;;
  refuses:*)
    [ "$rc" -ne 0 ] || fail "$name: status 0"
    grep -qF "$T/qb-setup.0" "$work/$name.err" || fail "$name: the message does not name $T/qb-setup.0"
    grep -qF "${expect#refuses:}" "$work/$name.err" ||
      { fail "$name: the message does not say '${expect#refuses:}':"; cat "$work/$name.err"; }
    ;;
  esac
  [ "$(ls -la "$V" | sha256sum)" = "$before" ] || fail "$name: a file was made in root's folder through the link"
  [ ! -e "$V/made-through-link" ] || fail "$name: the old name's link was followed"
  if [ "$name" = new_folder ] && [ -n "$(ls -A "$T/qb-setup.0")" ]; then
    fail "$name: setup.sh wrote into the other user's folder"
  fi
  rm -f "$co/.deps/Image"
done

# --- The folder setup.sh makes is its user's alone. ------------------------
T=$(new_tmp own)
run_setup "$T" own || fail "own: status $?"
read -r kind owner mode < <(stat -c '%F %u %a' "$T/qb-setup.0")
[ "$kind $owner $mode" = "directory 0 700" ] || fail "own: the lock folder is '$kind $owner $mode'"
if as_nobody flock -n "$T/qb-setup.0/lock" true 2>/dev/null; then
  fail "own: the second user can open and lock the lock file"
fi

# A folder of root's own that others can write (an earlier chmod, say):
# another user may have put anything in it.
T=$(new_tmp loose)
mkdir -m 700 "$T/qb-setup.0" && chmod 777 "$T/qb-setup.0"
run_setup "$T" loose && fail "loose: status 0"
grep -q "can be written by other users" "$work/loose.err" ||
  { fail "loose: no message about the folder's mode:"; cat "$work/loose.err"; }

# --- Two runs one after the other. -----------------------------------------
rm -f "$co/.deps/Image"
T=$(new_tmp pair)
fifo="$work/release"
mkfifo "$fifo"
# The first run takes the lock and keeps it until the test writes to the FIFO.
HOME=$home TMPDIR=$T bash -c '. "$1/scripts/setup_lock.sh"; setup_lock /checkout/first || exit 1
  echo locked; read -r _ < "$2"' first "$co" "$fifo" >"$work/first.out" 2>&1 &
first=$!
holders+=($first)
for ((i = 0; i < 600; i++)); do grep -q locked "$work/first.out" && break; sleep 0.1; done
grep -q locked "$work/first.out" || fail "pair: the first run did not take the lock"
run_setup "$T" second &
second=$!
for ((i = 0; i < 600; i++)); do grep -q "waiting" "$work/second.err" 2>/dev/null && break; sleep 0.1; done
if ! grep -qF "setup: waiting for the set-up of /checkout/first (pid $first) to finish (lock $T/qb-setup.0/lock)" \
  "$work/second.err"; then
  fail "pair: the second run does not say what it waits for:"; cat "$work/second.err"
fi
kill -0 "$second" 2>/dev/null || fail "pair: the second run ended while the first held the lock"
[ ! -L "$co/.deps/Image" ] || fail "pair: the second run went past the held lock"
echo go > "$fifo"
wait "$first"
wait "$second" || fail "pair: the second run failed after the first ended (status $?)"
[ -L "$co/.deps/Image" ] || fail "pair: the second run did not finish"

[ "$fails" -eq 0 ] && echo "all cases pass"
exit $((fails > 0))

# The lock that makes runs of setup.sh wait for each other; sourced by
# setup.sh.
#
# apt and dpkg take their locks without waiting: two checkouts set up at once
# (a build beside a test run, two CI clones) would make one fail, so a run
# waits here for the one before it. The lock is a file in a folder of the
# user's own: "qb-setup" in .cache of the user's home when the home is a
# folder of the user's that nobody else can write (no other user can put
# anything at a name inside it, so none can make setup.sh wait, stop or
# write elsewhere); otherwise "qb-setup.<uid>" in TMPDIR (default /tmp).
# Either folder is made here with mode 700 and used only when what stands at
# its name is a folder (not a link) of this user's that nobody else can
# write. Anything else at that name stops the run with a message; it is
# never followed, opened or removed.

# private_folder PATH: true when PATH itself (not through a link) is a
# folder of this user's that no other user can write.
private_folder() {
  local kind owner mode
  IFS='|' read -r kind owner mode < <(stat -c '%F|%u|%a' -- "$1" 2>/dev/null || true)
  [ "$kind" = directory ] && [ "$owner" = "$(id -u)" ] && ! (( 8#$mode & 8#022 ))
}

# setup_lock CHECKOUT: takes the lock on descriptor 9 (held until the
# caller's process ends), waiting for the holder with a message saying so.
# Returns 1 with a message when the folder cannot be trusted.
setup_lock() {
  local uid dir lock kind owner mode holder
  uid=$(id -u)
  if [ -n "${HOME:-}" ] && private_folder "$HOME" &&
    { mkdir -m 700 -- "$HOME/.cache" 2>/dev/null; private_folder "$HOME/.cache"; }; then
    dir="$HOME/.cache/qb-setup"
  else
    dir="${TMPDIR:-/tmp}/qb-setup.$uid"
  fi
  lock="$dir/lock"
  mkdir -m 700 -- "$dir" 2>/dev/null || true
  # One look at the name itself, never through a link: its kind, owner and
  # mode. In a folder with the sticky bit such as /tmp, nobody else can
  # rename or replace a folder of this user's after this look.
  IFS='|' read -r kind owner mode < <(stat -c '%F|%u|%a' -- "$dir" 2>/dev/null || true)
  if [ "$kind" != directory ]; then
    echo "setup: $dir is ${kind:-missing}, not a folder; the set-up's lock lives there (remove it)" >&2
    return 1
  fi
  if [ "$owner" != "$uid" ]; then
    echo "setup: $dir belongs to user $owner, not to you (uid $uid); the set-up's lock lives there (remove it)" >&2
    return 1
  fi
  if (( 8#$mode & 8#022 )); then
    echo "setup: $dir can be written by other users (mode $mode); the set-up's lock lives there (remove it)" >&2
    return 1
  fi
  exec 9>>"$lock"
  if ! flock -n 9; then
    holder=$(cat -- "$lock" 2>/dev/null || true)
    echo "setup: waiting for the set-up ${holder:-of another checkout} to finish (lock $lock)" >&2
    flock 9
  fi
  # Tells a run that waits next whom it waits for.
  printf 'of %s (pid %s)' "$1" "$$" > "$lock"
}

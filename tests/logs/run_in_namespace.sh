#!/bin/sh
# Runs a command in the private mount namespace that `unshare -m` gave this
# shell, with a fixture tree laid over the paths the viewer uses:
#   FIX/dev     over /dev      (dfx, dboot, bound read-write; the real
#                              devices stay visible)
#   FIX/usrbin  over /usr/bin  (index.log), when present
#   FIX/tmp     on /tmp
# With FIX/tmp_size (a size as mount takes it, "64k"), /tmp is instead a
# tmpfs of that size holding a copy of FIX/tmp, to see the viewer run out of
# room; the mount ends with the namespace, so once the command has ended the
# files at its top are copied to FIX/tmp_after, and the runner exits with the
# command's status.
# Usage: unshare -m --propagation private run_in_namespace.sh FIX cmd args...
set -e
fix=$1
shift
small_tmp=
if [ -f "$fix/tmp_size" ]; then
  small_tmp=$fix/tmp_small
  mkdir -p "$small_tmp"
  mount -t tmpfs -o "size=$(cat "$fix/tmp_size"),mode=1777" tmpfs "$small_tmp"
  cp -a "$fix/tmp/." "$small_tmp/"
  mount --bind "$small_tmp" "$fix/tmp"
fi
# The read-only overlay only makes the fixture's names appear under /dev;
# each is then bound over itself so it can be opened read-write.
mount -t overlay overlay -o "lowerdir=$fix/dev:/dev" /dev
for f in "$fix"/dev/*; do
  [ -e "$f" ] || [ -p "$f" ] || continue
  mount --bind "$f" "/dev/${f##*/}"
done
if [ -d "$fix/usrbin" ]; then
  mount -t overlay overlay -o "lowerdir=$fix/usrbin:/usr/bin" /usr/bin
fi
# A fixture under /tmp lives in a build tree there, next to the programs
# under test; the fixture's /tmp would hide all of it. That tree's top
# folder is bound back at its own path inside the fixture's /tmp, and the
# recursive bind of the fixture's /tmp carries it along.
case $fix in
/tmp/?*)
  top=${fix#/tmp/}
  top=${top%%/*}
  mkdir -p "$fix/tmp/$top"
  mount --bind "/tmp/$top" "$fix/tmp/$top"
  ;;
esac
mount --rbind "$fix/tmp" /tmp
if [ -z "$small_tmp" ]; then
  exec "$@"
fi
status=0
"$@" || status=$?
mkdir -p "$fix/tmp_after"
for f in /tmp/*; do
  if [ -f "$f" ]; then
    cp -p "$f" "$fix/tmp_after/"
  fi
done
exit $status

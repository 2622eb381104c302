#!/usr/bin/env bash
# Builds bootimage around any arm64 kernel Image:
#
#   scripts/mkbootimage.sh KERNEL_IMAGE [OUTPUT]
#
# KERNEL_IMAGE is an uncompressed arm64 kernel Image (arch/arm64/boot/Image,
# or a distribution's uncompressed vmlinuz). OUTPUT, a file name, defaults to
# build-mkbootimage/bootimage in the repository. The result boots like a
# kernel Image from a boot loader (x0 = device tree) and as a UEFI
# application. Builds the packer and the image in build-mkbootimage/ of the
# repository (its work folder, kept between runs so that the next run only
# redoes what changed); nothing else is touched but OUTPUT.
#
# OUTPUT is replaced whole or not at all: the image is written into a new
# file of this run's own beside it and renamed over it once complete. Runs
# from one checkout take turns on the work folder; a run that has to wait
# says so.
set -euo pipefail

me=mkbootimage
say() { printf '%s: %s\n' "$me" "$*"; }
die() {
  printf '%s: %s\n' "$me" "$*" >&2
  exit 1
}

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 KERNEL_IMAGE [OUTPUT]" >&2
  exit 2
fi
top=$(cd -- "$(dirname -- "$0")/.." && pwd)
work=$top/build-mkbootimage
kernel=$1
if [ $# -eq 2 ]; then
  out_name=$2
else
  out_name=$work/bootimage
  mkdir -p -- "$work"
fi

# The kernel, checked before anything is built. Every message names the file
# as the user gave it.
[ -n "$kernel" ] || die "KERNEL_IMAGE is an empty name"
[ -e "$kernel" ] || die "no such file: $kernel"
[ -f "$kernel" ] || die "$kernel is not a regular file"
[ -r "$kernel" ] || die "cannot read $kernel"
size=$(stat -L -c %s -- "$kernel")
if [ "$size" -ge 2147483648 ]; then
  die "$kernel is 2 GiB or larger ($size bytes); the payload size word and the decoder take less"
fi
if [ "$(od -An -j56 -N4 -c -- "$kernel" | tr -d ' ')" != 'ARMd' ]; then
  die "$kernel is not an arm64 kernel Image (no \"ARM\\x64\" magic)"
fi

# OUTPUT names a file; where it is a link, the file the link names is
# replaced, as a copy onto it would have done. Names are kept exact (a name
# may end in a newline), hence the '.' behind each command substitution.
[ -n "$out_name" ] || die "OUTPUT is an empty name"
if [ -d "$out_name" ]; then
  die "OUTPUT $out_name is a folder; name the image file to write, e.g. $out_name/bootimage"
fi
case $out_name in
*/) die "OUTPUT $out_name ends in '/'; name the image file to write" ;;
esac
out=$(realpath -m -- "$out_name" && echo .)
out=${out%.}
out=${out%$'\n'}
out_dir=${out%/*}
[ -n "$out_dir" ] || out_dir=/
[ -d "$out_dir" ] || die "no folder $out_dir for OUTPUT $out_name"
if [ -e "$out" ] && [ ! -f "$out" ]; then
  die "OUTPUT $out_name exists and is not a regular file"
fi
# The new file is made now, so that a folder it cannot be made in is told
# before the build; it goes when the run ends in any way but success.
tmp=
waiter=
cleanup() {
  if [ -n "$tmp" ]; then rm -f -- "$tmp"; fi
  if [ -n "$waiter" ]; then kill "$waiter" 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
if ! made=$(mktemp -- "$out_dir/.mkbootimage.XXXXXXXXXX" 2>&1 && echo .); then
  die "cannot create a file in $out_dir for OUTPUT $out_name: ${made##*: }"
fi
made=${made%.}
tmp=${made%$'\n'}

[ -f "$top/.deps/arm64/libfdt-1.7.2-2+b1/usr/lib/aarch64-linux-gnu/libfdt.a" ] || {
  say "installing what the build needs (scripts/setup.sh)"
  "$top/scripts/setup.sh"
}

# One run at a time in the work folder. The lock is a file in it that only
# the running user can open: any user who can read a file or a folder can
# open it and lock it, and would leave every run here waiting for ever.
mkdir -p -- "$work"
lock=$work/lock
if ! err=$( (umask 077 && : >>"$lock" && chmod go= -- "$lock") 2>&1); then
  die "cannot make the work folder's lock $lock: ${err##*: }"
fi
exec 9<"$lock"
if ! flock -n 9; then
  say "waiting for another mkbootimage run to finish with $work"
  # Waited for in the background, so that a signal ends the wait at once.
  flock 9 &
  waiter=$!
  wait "$waiter"
  waiter=
fi

# The build packs a copy of the kernel under a fixed name: the kernel's own
# name reaches no build file (where ';' would split it), and the copy's
# modification time changes exactly when its content does, so that a
# different kernel is always packed again.
copy=$work/kernel/Image
mkdir -p -- "$work/kernel"
if ! cmp -s -- "$kernel" "$copy"; then
  if ! err=$(cat -- "$kernel" 2>&1 >"$copy.new"); then
    rm -f -- "$copy.new"
    die "cannot copy $kernel into $work/kernel: ${err##*: }"
  fi
  mv -f -- "$copy.new" "$copy"
fi

log=$work/build.log
: >"$log"
jobs=$(nproc)

# build WHAT COMMAND...: runs a configure or build step into the log, with
# one line for each long step as make starts it; on failure the lines that
# say why, with the copy's name turned back into the kernel's.
build() {
  local what=$1 line status compiled=
  shift
  set +e
  "$@" 2>&1 | while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    case $line in
    *"] Building "*)
      if [ -z "$compiled" ]; then
        say "compiling $what"
        compiled=1
      fi
      ;;
    *"] Packing "*) say "packing $kernel with xzpack (the longest step, about 20 s for a kernel of 30 MB)" ;;
    *"] Linking "*"bootimage.elf") say "linking the image" ;;
    esac
  done
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] && return 0
  {
    say "building $what failed for $kernel; the whole output is in $log:"
    grep -E 'xzpack: |imagesize: |error|Error|No space' "$log" |
      grep -vE '^g?make(\[[0-9]+\])?: \*\*\*' | tail -n 20 |
      while IFS= read -r line; do printf '  %s\n' "${line//"$copy"/"$kernel"}"; done
  } >&2
  exit 1
}

build "the host tools (xzpack, imagesize)" \
  cmake -S "$top" -B "$work/host" -DCMAKE_BUILD_TYPE=Release
build "the host tools (xzpack, imagesize)" \
  cmake --build "$work/host" --target host_tools -j "$jobs"
build "the image's code" \
  cmake -S "$top" -B "$work/aarch64" -DQB_ROLE=aarch64 \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DQB_HOST_TOOLS="$work/host/tools" -DQB_KERNEL="$copy"
build "the image's code" \
  cmake --build "$work/aarch64" --target bootimage_image -j "$jobs"
image=$work/aarch64/images/bootimage
[ -f "$image" ] || die "the build of $work/aarch64 made no image (see $log)"

# Into the new file, then renamed over OUTPUT: a run that fails here leaves
# OUTPUT as it was. The file gets the old OUTPUT's permissions, or those a
# new file gets.
if ! err=$(cat -- "$image" 2>&1 >"$tmp"); then
  die "cannot write OUTPUT $out_name: ${err##*: }"
fi
if [ -f "$out" ]; then
  chmod --reference="$out" -- "$tmp"
else
  chmod "$(printf %o $((0644 & ~0$(umask))))" -- "$tmp"
fi
if ! err=$(mv -f -T -- "$tmp" "$out" 2>&1); then
  die "cannot write OUTPUT $out_name: ${err##*: }"
fi
tmp=
say "$out ($(stat -c %s -- "$out") bytes) carries $kernel"

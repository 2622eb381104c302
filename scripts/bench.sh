#!/usr/bin/env bash
# Prints every speed figure of the decoder in one run. Times are in seconds
# (ms where a benchmark says so), speeds in MB/s (10^6 bytes of output a
# second); each ratio names what over what and which way is better.
#   1. every benchmark of the bench role (build/bench): bench_logs ("logs
#      read" with the literal key scan and with the key index), bench_xz (the
#      host decoder against liblzma on the kernel Image and busybox, and the
#      payload's size against xz -9e);
#   2. the image's decoder objects built for arm64 (arm64_decode of the
#      aarch64 role) against Debian's arm64 xz -d -T1, both under qemu-user on
#      the same xz -9e --check=crc32 stream of the kernel Image: CPU time of
#      each, as the median over paired runs and the median ratio;
#   3. the TCG boot-time split of a raw QEMU boot of bootimage.
# Build first with scripts/build.sh (and scripts/setup.sh for the arm64 xz).
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: scripts/bench.sh [BUILD_DIR]
Runs every benchmark of a build (default build/, made by scripts/build.sh)
and prints its figures: bench_logs, bench_xz, the arm64 decoder against
Debian's arm64 xz under qemu-user, and the boot-time split of a raw QEMU boot.
Environment: PAIRS = paired arm64 runs (default 9), BOOTS = boots (default 5).
USAGE
}
case "${1:-}" in
-h | --help) usage; exit 0 ;;
-*) usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
[ -d "${1:-$top/build}" ] || { echo "bench: ${1:-$top/build} is not a build folder (run scripts/build.sh)" >&2; exit 1; }
build=$(cd "${1:-$top/build}" && pwd)
pairs=${PAIRS:-9}
boots=${BOOTS:-5}
found=0
while IFS= read -r b; do
  found=1
  echo "== ${b#$build/bench/}"
  "$b"
done < <(find "$build/bench" -type f -name 'bench_*' -perm -u+x | sort)
[ "$found" -eq 1 ] || { echo "no benchmarks built (run scripts/build.sh)" >&2; exit 1; }

stream="$build/bench/tests/xz/Image.xz"
ours="$build/aarch64/tests/xz/arm64_decode"
xz_arm64="$top/.deps/arm64/xz-utils/usr/bin/xz"
lzma_dir="$top/.deps/arm64/liblzma/lib/aarch64-linux-gnu"
qemu=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
for f in "$stream" "$ours" "$xz_arm64"; do
  [ -e "$f" ] || { echo "missing $f (run scripts/setup.sh and scripts/build.sh)" >&2; exit 1; }
done

# CPU time (user + system, seconds) of one command.
cpu() {
  local f
  f=$(mktemp)
  /usr/bin/time -o "$f" -f '%U %S' "$@" >/dev/null 2>&1 || { rm -f "$f"; echo "failed: $*" >&2; exit 1; }
  awk '{ printf "%.3f", $1 + $2 }' "$f"
  rm -f "$f"
}

echo
echo "== arm64 under qemu-user: image decoder vs Debian's arm64 xz -d -T1, $(basename "$stream")"
# Both decode the same stream; the output of ours is checked once here, and
# the timed runs only decode (xz writes to /dev/null).
"${qemu[@]}" "$ours" "$stream" "$top/.deps/Image" >/dev/null ||
  { echo "arm64_decode fails on $stream" >&2; exit 1; }
a=() b=() r=()
for ((i = 0; i < pairs; i++)); do
  # Alternate which of the pair goes first.
  if ((i % 2 == 0)); then
    ta=$(cpu "${qemu[@]}" "$ours" --decode-only "$stream" "$top/.deps/Image")
    tb=$(cpu "${qemu[@]}" -E LD_LIBRARY_PATH="$lzma_dir" "$xz_arm64" -d -T1 -c "$stream")
  else
    tb=$(cpu "${qemu[@]}" -E LD_LIBRARY_PATH="$lzma_dir" "$xz_arm64" -d -T1 -c "$stream")
    ta=$(cpu "${qemu[@]}" "$ours" --decode-only "$stream" "$top/.deps/Image")
  fi
  a+=("$ta") b+=("$tb") r+=("$(awk -v x="$ta" -v y="$tb" 'BEGIN { printf "%.3f", y / x }')")
  echo "  pair $((i + 1)): ours ${ta} s  xz ${tb} s  time xz / ours ${r[-1]}"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "  median of ${pairs}: ours $(median "${a[@]}") s  xz $(median "${b[@]}") s  time xz / ours $(median "${r[@]}")"
echo "  (CPU time, user + system; time xz / ours: higher is better for ours, above 1 it is faster)"

echo
echo "== TCG boot-time split, raw QEMU boot of bootimage (cortex-a57, EL1)"
python3 "$top/scripts/boot_split.py" "$build/aarch64/images/bootimage" \
  "$build/tests/payloads/initramfs.cpio.gz" "$boots"

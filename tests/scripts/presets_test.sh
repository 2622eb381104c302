#!/usr/bin/env bash
# The presets as the README gives them, in a tree like a fresh clone (the
# sources without any build folder; .deps/ as scripts/setup.sh leaves it):
#   - the aarch64 preset configured before the host tools exist fails with a
#     message saying to build host_tools first, and building it then fails
#     too: never a successful build without the image;
#   - cmake --preset host && cmake --build --preset host_tools, then the
#     aarch64 preset configures and its build makes the image.
#
# usage: presets_test.sh SOURCE_DIR DEPS_DIR
set -u
src=$1
deps=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
jobs=8

tree="$work/clone"
mkdir "$tree"
for f in "$src"/* "$src"/.[!.]*; do
  case "${f##*/}" in
  .git | .deps | build | build-*) ;;
  *) cp -a "$f" "$tree/" ;;
  esac
done
ln -s "$(cd "$deps" && pwd)" "$tree/.deps"
cd "$tree" || exit 1

# run NAME COMMAND...: output in $work/NAME.log; the command's status.
run() {
  local name=$1
  shift
  "$@" >"$work/$name.log" 2>&1
}

# 1. The aarch64 preset first.
if run early_configure cmake --preset aarch64; then
  fail "cmake --preset aarch64 without the host tools succeeded"
fi
# (cmake wraps its messages' lines)
tr -s ' \n' '  ' <"$work/early_configure.log" | grep -q "build host_tools first" ||
  { fail "the configure's message does not say to build host_tools first:"; cat "$work/early_configure.log"; }
if run early_build cmake --build --preset aarch64 -j "$jobs"; then
  fail "cmake --build --preset aarch64 succeeded after a failed configure"
  [ -f build-aarch64/images/bootimage ] || fail "... and there is no build-aarch64/images/bootimage"
fi

# 2. The README's order.
run host_configure cmake --preset host ||
  { fail "cmake --preset host:"; tail -20 "$work/host_configure.log"; }
run host_tools cmake --build --preset host_tools -j "$jobs" ||
  { fail "cmake --build --preset host_tools:"; tail -20 "$work/host_tools.log"; }
run late_configure cmake --preset aarch64 ||
  { fail "cmake --preset aarch64 after host_tools:"; tail -20 "$work/late_configure.log"; }
run late_build cmake --build --preset aarch64 -j "$jobs" ||
  { fail "cmake --build --preset aarch64 after host_tools:"; tail -20 "$work/late_build.log"; }
[ -s build-aarch64/images/bootimage ] || fail "the aarch64 preset built no build-aarch64/images/bootimage"
[ "$(od -An -j56 -N4 -c build-aarch64/images/bootimage 2>/dev/null | tr -d ' ')" = 'ARMd' ] ||
  fail "build-aarch64/images/bootimage is not an arm64 Image"

[ "$fails" -eq 0 ] && echo "all cases pass"
exit $((fails > 0))

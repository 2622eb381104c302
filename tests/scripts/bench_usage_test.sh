#!/usr/bin/env bash
# bench.sh's command line, checked without running a benchmark: --help and -h
# print the usage on stdout and exit 0; an unknown option or more than one
# folder prints the usage on stderr and exits 2; a folder that does not exist
# is named in the message. None of them runs anything.
# usage: bench_usage_test.sh SOURCE_DIR
set -u
bench="$1/scripts/bench.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }

# arguments | status | text on stdout | text on stderr
cases=(
  "--help|0|usage: scripts/bench.sh [BUILD_DIR]|"
  "-h|0|usage: scripts/bench.sh [BUILD_DIR]|"
  "--bogus|2||usage: scripts/bench.sh [BUILD_DIR]"
  "$work/a $work/b|2||usage: scripts/bench.sh [BUILD_DIR]"
  "$work/no-such-build|1||$work/no-such-build is not a build folder"
)
for c in "${cases[@]}"; do
  IFS='|' read -r args status out err <<<"$c"
  # shellcheck disable=SC2086 # the arguments are split on purpose
  bash "$bench" $args >"$work/out" 2>"$work/err"
  rc=$?
  [ "$rc" -eq "$status" ] || fail "$args: status $rc, not $status"
  if [ -n "$out" ]; then grep -qF -- "$out" "$work/out" || fail "$args: stdout lacks '$out'"; fi
  if [ -n "$err" ]; then grep -qF -- "$err" "$work/err" || fail "$args: stderr lacks '$err'"; fi
  if [ -z "$err" ] && [ -s "$work/err" ]; then fail "$args: printed on stderr:"; cat "$work/err"; fi
  if grep -q "^==" "$work/out"; then fail "$args: a benchmark ran"; fi
done
[ "$fails" -eq 0 ] && echo "all cases pass"
exit $((fails > 0))

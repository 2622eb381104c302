#!/bin/sh
# The namespace runner of the end-to-end tests with a tree under /tmp, as a
# checkout built there has it: the program and its fixture both live under
# /tmp, and the fixture's tmp is laid over /tmp. The program must still be
# found, read files of its tree, and write into the fixture's tmp.
# Usage: runner_under_tmp.sh RUNNER
set -eu
runner=$1
if [ "$(id -u)" != 0 ]; then
  echo "skipped: needs root for a private mount namespace"
  exit 77
fi
work=$(mktemp -d /tmp/logs-runner-XXXXXX)
trap 'rm -rf "$work"' EXIT
tree=$work/build
mkdir -p "$tree/fix/dev" "$tree/fix/tmp"
echo "read from the tree" > "$tree/input.txt"
cat > "$tree/prog.sh" <<EOF
#!/bin/sh
echo "written by the program" > /tmp/out.txt
cat "$tree/input.txt" >> /tmp/out.txt
EOF
chmod +x "$tree/prog.sh"
if ! unshare -m --propagation private "$runner" "$tree/fix" "$tree/prog.sh"; then
  echo "FAILED: the runner did not run the program of the tree"
  exit 1
fi
want=$(printf 'written by the program\nread from the tree')
got=$(cat "$tree/fix/tmp/out.txt" 2>/dev/null || true)
if [ "$got" != "$want" ]; then
  echo "FAILED: the fixture's /tmp holds: $got"
  exit 1
fi
echo passed

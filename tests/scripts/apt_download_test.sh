#!/usr/bin/env bash
# setup.sh's downloads as root run in apt's sandbox: a package fetched the way
# setup.sh fetches it gives no "unsandboxed" warning, lands in the folder
# asked for, the same bytes as a download by apt-get alone, and leaves no
# temporary folder. Fetched with the private apt state setup.sh keeps for Debian 13's
# libfdt (.deps/apt-trixie), whose indices setup.sh has already downloaded,
# so the machine's own apt state is not touched; the package cache apt
# builds goes to the test's own folder.
#
# usage: apt_download_test.sh SOURCE_DIR DEPS_DIR   (root; 77 = skipped)
set -u
src=$1
deps=$2
a="$deps/apt-trixie"
[ "$(id -u)" -eq 0 ] || { echo "needs root (apt's sandbox is taken only by root)"; exit 77; }
[ -f "$a/sources.list" ] || { echo "no $a (run scripts/setup.sh)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -m 1777 "$work/tmp"
mkdir -p "$work/cache/archives/partial"
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }

pkg=libfdt-dev:arm64=1.7.2-2+b1
private_apt() {
  apt-get -o Dir::Etc::sourcelist="$a/sources.list" -o Dir::Etc::sourceparts=- \
    -o Dir::State::Lists="$a/lists" -o Dir::Cache="$work/cache" \
    -o APT::Architectures::=amd64 -o APT::Architectures::=arm64 "$@"
}

# The fixture shows the fault: into a folder of root's alone apt warns.
mkdir -m 700 "$work/root-only"
(cd "$work/root-only" && private_apt download -qq "$pkg") 2>"$work/plain.err" ||
  { fail "apt-get download failed:"; cat "$work/plain.err"; }
grep -q "unsandboxed" "$work/plain.err" ||
  echo "note: this apt does not warn about a download into a folder of root's alone"

. "$src/scripts/apt_download.sh"
mkdir -m 755 "$work/dest"
TMPDIR="$work/tmp" apt_download "$work/dest" private_apt download -qq "$pkg" 2>"$work/setup.err" ||
  fail "apt_download failed (status $?)"
if [ -s "$work/setup.err" ]; then
  fail "apt printed:"; cat "$work/setup.err"
fi
ls "$work/dest"/libfdt-dev_1.7.2-2+b1_arm64.deb >/dev/null 2>&1 || fail "the package is not in the folder asked for"
cmp -s "$work/dest"/*.deb "$work/root-only"/*.deb || fail "the two downloads differ"
[ -z "$(ls -A "$work/tmp")" ] || { fail "left in TMPDIR:"; ls -la "$work/tmp"; }

# A download that fails leaves nothing either, and says so.
TMPDIR="$work/tmp" apt_download "$work/dest" private_apt download -qq libfdt-dev:arm64=0.0-no-such 2>/dev/null &&
  fail "a download of a version that does not exist succeeded"
[ -z "$(ls -A "$work/tmp")" ] || { fail "left in TMPDIR after a failure:"; ls -la "$work/tmp"; }

[ "$fails" -eq 0 ] && echo "all cases pass"
exit $((fails > 0))

# Downloads Debian packages for setup.sh; sourced by it.
#
# Run as root, apt fetches as its own user _apt (its sandbox), which must be
# able to write the folder it downloads into; into a folder of root's alone it
# fetches as root instead, with a warning for each package. So each download
# goes into a fresh folder of its own, given to _apt, and the packages are
# moved to where they are wanted once apt has checked them. apt checks them as
# ever: against the signed archive's indices.

# apt_download DEST COMMAND...: runs COMMAND (an apt-get download command
# line, or a function running one) in a fresh folder in TMPDIR, moves the
# .deb files it fetched into DEST and removes the folder, on failure too.
apt_download() {
  local dest=$1 tmp rc=0
  shift
  tmp=$(mktemp -d) || return 1
  if [ "$(id -u)" -eq 0 ] && id -u _apt >/dev/null 2>&1; then
    chown _apt -- "$tmp" || rc=$?
  fi
  if [ "$rc" -eq 0 ]; then
    (cd -- "$tmp" && "$@") || rc=$?
  fi
  if [ "$rc" -eq 0 ]; then
    mv -- "$tmp"/*.deb "$dest"/ || rc=$?
  fi
  rm -rf -- "$tmp"
  return "$rc"
}

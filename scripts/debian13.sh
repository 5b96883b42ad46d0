#!/usr/bin/env bash
# Builds and tests this tree on Debian 13 (trixie) from a Debian 12 machine, in a root that debootstrap
# makes once and the later runs reuse (by default /var/cache/quorvelle/trixie, outside the clone; it is
# made again when it is missing or half made). Needs root, or sudo; installs debootstrap when it is missing.
#
#   scripts/debian13.sh --prepare      the root made (or reused) with the packages that scripts/setup.sh
#                                      names for Debian 13 installed (only those missing); every option
#                                      below does this first
#   scripts/debian13.sh --build PRESET [TARGET...]
#                                      the preset built there (default, release...), or only its TARGETs
#   scripts/debian13.sh --tests        the default build, and its unit and widgets tests, as test.sh runs
#                                      them; then the program in a headless KWin 6 session (wayland.kwin)
#                                      and in sway 1.10 (wayland.sway_outputs, wayland.sway_any_terminal)
#   scripts/debian13.sh --package      the release build there (what the package holds: the tests of
#                                      the release build run on Debian 12), and its Debian package built,
#                                      checked, installed and started there and in a fresh minimal Debian
#                                      13 root
#   scripts/debian13.sh --build-dir    prints where the root keeps this tree's build folders
#   scripts/debian13.sh --forget-gone-clones
#                                      removes the build folders of clones that are gone (--prepare does
#                                      this too), when the root is there
#   scripts/debian13.sh [COMMAND...]   runs COMMAND in the root (default: a shell) in the tree, at /src
#
# In the root the tree is /src, read-only, and /src/build is a folder of the root's own for this tree (one
# per clone, kept between runs), so that nothing the root builds mixes with the host's build/. The builds
# there compile through ccache (scripts/ccache.sh), its cache in the root's /var/cache/quorvelle/ccache:
# since the tree is always /src there, a clone's build compiles only what changed since an earlier build
# of any clone on this machine. Each run is
# the first process of private mount and pid namespaces: the root's /proc, /dev, /tmp, /run and the tree
# are mounted there only, and they and every process the run started are gone when it ends, however it
# ends. Environment: QUORVELLE_DEBIAN13_ROOT (the root's folder), QUORVELLE_DEBIAN_MIRROR (the archive,
# default http://deb.debian.org/debian).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RELEASE=trixie
ROOTFS="${QUORVELLE_DEBIAN13_ROOT:-/var/cache/quorvelle/$RELEASE}"
MIRROR="${QUORVELLE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
# Written last when the root is made: a root without it is half made.
MARKER=".quorvelle-root"
# This clone's build folders in the root, named after where the clone is.
BUILDS="$ROOTFS/var/lib/quorvelle-builds/$(printf '%s' "$ROOT" | sha256sum | cut -c1-16)"

if [ "${1:-}" = --build-dir ]; then
  echo "$BUILDS"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=QUORVELLE_DEBIAN13_ROOT,QUORVELLE_DEBIAN_MIRROR bash "${BASH_SOURCE[0]}" "$@"
fi

# Runs "$@" in the root, as described above.
in_root() {
  mkdir -p "$BUILDS" "$ROOT/build"
  unshare --mount --pid --fork --propagation private bash -euc '
    R="$1" SRC="$2" BUILDS="$3"
    shift 3
    mount -t proc proc "$R/proc"
    mount --rbind /dev "$R/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$R/dev/shm"
    mount --rbind /sys "$R/sys"
    mount -t tmpfs -o mode=1777 tmpfs "$R/tmp"
    mount -t tmpfs -o mode=0755 tmpfs "$R/run"
    mkdir -p "$R/src"
    mount --bind "$SRC" "$R/src"
    mount -o remount,bind,ro "$R/src"
    mount --bind "$BUILDS" "$R/src/build"
    cp /etc/resolv.conf "$R/etc/resolv.conf"
    cd "$R"
    exec chroot "$R" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      bash -c "cd /src && exec \"\$@\"" bash "$@"
  ' bash "$ROOTFS" "$ROOT" "$BUILDS" "$@"
}

# Each clone's build folders in the root say which clone they are for; those of clones that are no longer
# there (a test run's fresh clone, removed when it ended) are removed, so the root does not grow by a few
# GiB with each clone. Folders from before that record are removed once nothing wrote to them for a day.
# Runs under the root's lock, which a run holds while it prepares the root.
forget_gone_clones() {
  mkdir -p "$BUILDS"
  printf '%s\n' "$ROOT" >"$BUILDS/.clone"
  local folder clone
  for folder in "$(dirname "$BUILDS")"/*/; do
    folder="${folder%/}"
    [ "$folder" != "$BUILDS" ] || continue
    if [ -f "$folder/.clone" ]; then
      clone="$(cat "$folder/.clone")"
      [ ! -d "$clone" ] || continue
      echo "Removing the Debian 13 builds of $clone, which is no longer there"
    elif [ -n "$(find "$folder" -maxdepth 0 -mmin -1440)" ]; then
      continue
    else
      echo "Removing the Debian 13 builds in $folder, unused for a day"
    fi
    rm -rf --one-file-system "$folder"
  done
}

# Makes the root when it is missing, and installs what scripts/setup.sh names for the release in it. One
# run at a time does this (other clones on this machine share the root). The root is made beside its place
# and moved there whole, so a run that ends half way leaves only that folder, which the next run makes anew.
prepare_root() {
  mkdir -p "$(dirname "$ROOTFS")"
  exec 9>"$ROOTFS.lock"
  flock 9
  if [ -e "$ROOTFS" ] && [ ! -e "$ROOTFS/$MARKER" ]; then
    echo "debian13.sh: $ROOTFS is not a root that this script made; move it away or set" \
      "QUORVELLE_DEBIAN13_ROOT to another folder" >&2
    return 1
  fi
  if [ ! -e "$ROOTFS" ]; then
    if ! command -v debootstrap >/dev/null; then
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -q && apt-get install -y -q --no-install-recommends debootstrap
    fi
    echo "Making a Debian 13 root in $ROOTFS from $MIRROR (debootstrap; its log: $ROOTFS.debootstrap.log)"
    rm -rf --one-file-system "$ROOTFS.new"
    local start=$SECONDS
    if ! debootstrap --variant=minbase "$RELEASE" "$ROOTFS.new" "$MIRROR" \
      >"$ROOTFS.debootstrap.log" 2>&1; then
      tail -n 20 "$ROOTFS.debootstrap.log"
      echo "debian13.sh: debootstrap failed" >&2
      return 1
    fi
    touch "$ROOTFS.new/$MARKER"
    mv "$ROOTFS.new" "$ROOTFS"
    echo "debootstrap took $((SECONDS - start)) s"
  fi
  forget_gone_clones
  # An install that was cut off is finished first.
  in_root bash -c 'dpkg --configure -a && source scripts/setup.sh && quorvelle_install_packages'
  flock -u 9
  exec 9>&-
}

# The Debian package for Debian 13: built from the release build in the root (its Depends from the root's
# libraries, by dpkg-shlibdeps), checked, installed there and started from its menu entry
# (scripts/install-test.sh), then installed with apt into a fresh minimal Debian 13 root that has none of
# the build's packages and started there (scripts/package-test.sh). The package is left in the root's
# build folder (--build-dir)/release. It is installed under the root's lock, as prepare_root changes the
# root's packages: one run at a time installs it, and no other run's set-up calls dpkg meanwhile.
package_for_debian13() {
  prepare_root
  in_root bash -c 'source scripts/setup.sh && quorvelle_build release "${QUORVELLE_PACKAGE_TARGETS[@]}"'
  (
    flock 9
    in_root bash scripts/install-test.sh build/release
  ) 9>"$ROOTFS.lock"
  local deb
  deb="$(ls "$BUILDS"/release/quorvelle_*.deb)"
  bash "$ROOT/scripts/package-test.sh" --release "$RELEASE" "$deb"
}

case "${1:-}" in
  --forget-gone-clones)
    if [ -e "$ROOTFS/$MARKER" ]; then
      exec 9>"$ROOTFS.lock"
      flock 9
      forget_gone_clones
    fi
    ;;
  --prepare)
    prepare_root
    ;;
  --build)
    [ $# -ge 2 ] || { echo "debian13.sh: --build needs a preset, e.g. --build default" >&2; exit 2; }
    shift
    prepare_root
    in_root bash -c 'source scripts/setup.sh && quorvelle_build "$@"' bash "$@"
    ;;
  --package)
    package_for_debian13
    ;;
  --tests)
    prepare_root
    in_root bash -c 'source scripts/setup.sh && quorvelle_build default && cd build/default &&
      quorvelle_ctest -L "^(unit|widgets)$" -j "$(nproc)" --output-on-failure --no-tests=error &&
      quorvelle_ctest -R "^wayland\.(kwin|sway_outputs|sway_any_terminal)$" --output-on-failure --no-tests=error'
    ;;
  *)
    prepare_root
    if [ $# -eq 0 ]; then set -- bash; fi
    in_root "$@"
    ;;
esac

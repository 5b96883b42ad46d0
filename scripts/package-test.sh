#!/usr/bin/env bash
# Checks that the Debian package installs on a fresh Debian 12 with nothing else: makes a minimal root
# with debootstrap, installs the package there with apt (every dependency and recommendation from the
# archive), and checks that the installed program and backend find every library they load, that the
# backend says its engines are installed, and that it translates a word; then removes the package.
# Needs root, debootstrap and a few minutes (too slow for the test command, which installs the package on
# this machine instead: scripts/install-test.sh).
#
#   scripts/package-test.sh [PACKAGE.deb]    (default: the one in build/release, built by cpack if missing)
#   MIRROR=http://deb.debian.org/debian scripts/package-test.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MIRROR="${MIRROR:-http://deb.debian.org/debian}"
WORD=house
TRANSLATION=Haus

say() { echo "package-test: $*"; }
fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "debootstrap and chroot need root: sudo $0 $*"
for tool in debootstrap curl; do
  command -v "$tool" >/dev/null || fail "$tool is missing: apt-get install --no-install-recommends $tool"
done

DEB="${1:-}"
if [ -z "$DEB" ]; then
  DEB="$(ls "$ROOT"/build/release/quorvelle_*.deb 2>/dev/null | head -n 1 || true)"
  if [ -z "$DEB" ]; then
    (cd "$ROOT/build/release" && cpack -G DEB >/dev/null) || fail "no package: build the release preset first"
    DEB="$(ls "$ROOT"/build/release/quorvelle_*.deb | head -n 1)"
  fi
fi
[ -f "$DEB" ] || fail "$DEB is not a file"

WORK="$(mktemp -d)"
TARGET="$WORK/root"
BACKEND_PID=""
cleanup() {
  [ -z "$BACKEND_PID" ] || kill "$BACKEND_PID" 2>/dev/null || true
  for mount in "$TARGET/proc" "$TARGET/dev/pts" "$TARGET/dev"; do
    mountpoint -q "$mount" && umount -l "$mount"
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

START=$SECONDS
say "a fresh Debian 12 root from $MIRROR"
debootstrap --variant=minbase bookworm "$TARGET" "$MIRROR" >"$WORK/debootstrap.log" 2>&1 || {
  tail -n 20 "$WORK/debootstrap.log"
  fail "debootstrap"
}
echo "deb $MIRROR bookworm main" >"$TARGET/etc/apt/sources.list"
echo "deb $MIRROR bookworm-updates main" >>"$TARGET/etc/apt/sources.list"
mount -t proc proc "$TARGET/proc"
mount --bind /dev "$TARGET/dev"
mount --bind /dev/pts "$TARGET/dev/pts"
cp "$DEB" "$TARGET/tmp/"
in_root() { chroot "$TARGET" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
say "root ready after $((SECONDS - START)) s; installing $(basename "$DEB")"
in_root apt-get update -q >"$WORK/apt.log" 2>&1 || {
  cat "$WORK/apt.log"
  fail "apt-get update"
}
in_root apt-get install -y -q "/tmp/$(basename "$DEB")" >"$WORK/apt.log" 2>&1 || {
  tail -n 30 "$WORK/apt.log"
  fail "apt-get install ./$(basename "$DEB") in the fresh root"
}
say "installed with $(in_root dpkg-query -W -f='${Package}\n' | wc -l) packages in the root, after $((SECONDS - START)) s"

# Every library the program, its audio module and the backend load, or open on first use.
for file in /usr/bin/quorvelle /usr/lib/quorvelle/quorvelle-audio.so /usr/libexec/quorvelle/quorvelle-backend; do
  missing="$(in_root ldd "$file" | grep 'not found' || true)"
  [ -z "$missing" ] || fail "$file lacks libraries: $missing"
done
for library in libcurl.so.4 libsecret-1.so.0 librlottie.so.0-1; do
  in_root ldconfig -p | grep -q "$library" || fail "$library (opened on first use) is not installed"
done
[ -n "$(in_root find /usr/lib -name libqxcb.so)" ] || fail "Qt's X11 platform plugin is not installed"

# The backend's engines are installed, and it translates.
in_root /usr/libexec/quorvelle/quorvelle-backend --check >"$WORK/check.log" 2>&1 || {
  cat "$WORK/check.log"
  fail "quorvelle-backend --check"
}
sed 's/^/  /' "$WORK/check.log"
mkdir -m 700 "$TARGET/tmp/runtime"
chroot "$TARGET" env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR=/tmp/runtime \
  /usr/libexec/quorvelle/quorvelle-backend --socket /tmp/runtime/backend.sock >"$WORK/backend.log" 2>&1 &
BACKEND_PID=$!
ask() { curl --silent --fail --max-time 10 --unix-socket "$TARGET/tmp/runtime/backend.sock" "$@"; }
for _ in $(seq 200); do
  ask http://localhost/status >/dev/null 2>&1 && break
  sleep 0.1
done
ANSWER="$(ask -H 'Content-Type: application/json' -d "{\"text\":\"$WORD\",\"target\":\"de\"}" \
  http://localhost/translate)" || {
  cat "$WORK/backend.log"
  fail "the installed backend did not answer"
}
case "$ANSWER" in
  *"$TRANSLATION"*) say "the installed backend translates \"$WORD\": $ANSWER" ;;
  *) fail "the translation of \"$WORD\" lacks \"$TRANSLATION\": $ANSWER" ;;
esac
kill "$BACKEND_PID"
wait "$BACKEND_PID" 2>/dev/null || true
BACKEND_PID=""

in_root apt-get remove -y -q quorvelle >"$WORK/apt.log" 2>&1 || {
  cat "$WORK/apt.log"
  fail "apt-get remove quorvelle"
}
[ ! -e "$TARGET/usr/bin/quorvelle" ] || fail "the program is still there after apt-get remove"
say "passed in $((SECONDS - START)) s"

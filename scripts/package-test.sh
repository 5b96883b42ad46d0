#!/usr/bin/env bash
# Checks that the Debian package installs on a fresh Debian 12 or 13 with nothing else: makes a minimal
# root of the release with debootstrap, installs the package there with apt (every dependency and
# recommendation from the archive), and checks that the installed program, its audio module, the backend
# and Qt's X11 platform plugin find every library they load, that the backend says its engines are
# installed, and that it translates a word; then it adds an X server (Xvfb, nothing the program loads) and
# starts the program as its menu entry's Exec does: it must start the installed backend, show its settings
# (there is no tray), leave the user's autostart as it was (a virtual display is a try-out) and keep running
# until it is told to quit; started as the autostart entry would start it, it must open no window; then removes the package. Needs root, debootstrap and a few minutes. The test
# command runs it for Debian 13 (scripts/debian13.sh --package); on Debian 12 it installs the package on
# the machine itself (scripts/install-test.sh).
#
#   scripts/package-test.sh [--release bookworm|trixie] [PACKAGE.deb]
#       the release: by default this machine's; the package: by default the one in build/release, built
#       by cpack if missing (a package for Debian 13 is built in Debian 13: scripts/debian13.sh --package)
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
RELEASE="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
if [ "${1:-}" = --release ]; then
  [ $# -ge 2 ] || fail "--release needs a name: bookworm or trixie"
  RELEASE="$2"
  shift 2
fi
case "$RELEASE" in
  bookworm | trixie) ;;
  *) fail "no release $RELEASE here: bookworm (Debian 12) or trixie (Debian 13)" ;;
esac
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
SESSION_PID=""
cleanup() {
  [ -z "$BACKEND_PID" ] || kill "$BACKEND_PID" 2>/dev/null || true
  [ -z "$SESSION_PID" ] || kill "$SESSION_PID" 2>/dev/null || true
  [ -z "$SESSION_PID" ] || wait "$SESSION_PID" 2>/dev/null || true
  for mount in "$TARGET/proc" "$TARGET/dev/pts" "$TARGET/dev"; do
    mountpoint -q "$mount" && umount -l "$mount"
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

START=$SECONDS
say "a fresh $RELEASE root from $MIRROR"
debootstrap --variant=minbase "$RELEASE" "$TARGET" "$MIRROR" >"$WORK/debootstrap.log" 2>&1 || {
  tail -n 20 "$WORK/debootstrap.log"
  fail "debootstrap"
}
echo "deb $MIRROR $RELEASE main" >"$TARGET/etc/apt/sources.list"
echo "deb $MIRROR $RELEASE-updates main" >>"$TARGET/etc/apt/sources.list"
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
XCB_PLUGIN="$(in_root find /usr/lib -name libqxcb.so | head -n 1)"
[ -n "$XCB_PLUGIN" ] || fail "Qt's X11 platform plugin is not installed"
MODULE="$(in_root find /usr/lib -path '*/quorvelle/quorvelle-audio.so' | head -n 1)"
[ -n "$MODULE" ] || fail "the audio module is not installed"
for file in /usr/bin/quorvelle "$MODULE" /usr/libexec/quorvelle/quorvelle-backend \
  /usr/libexec/quorvelle/quorvelle-espeak /usr/libexec/quorvelle/quorvelle-accessibility "$XCB_PLUGIN"; do
  missing="$(in_root ldd "$file" | grep 'not found' || true)"
  [ -z "$missing" ] || fail "$file lacks libraries: $missing"
done
for library in libcurl.so.4 libsecret-1.so.0 librlottie.so.0-1; do
  in_root ldconfig -p | grep -F "$library" >/dev/null || fail "$library (opened on first use) is not installed"
done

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

# The program, started as its menu entry starts it, on an X server of its own. Its session runs as the first
# process of private pid and network namespaces (so that the X server's sockets are its own), and ends with
# everything it started.
in_root apt-get install -y -q --no-install-recommends xvfb >"$WORK/apt.log" 2>&1 || {
  tail -n 30 "$WORK/apt.log"
  fail "apt-get install xvfb"
}
EXEC="$(sed -n 's/^Exec=//p' "$TARGET/usr/share/applications/com.quorvelle.app.desktop" | head -n 1)"
[ -n "$EXEC" ] || fail "the menu entry has no Exec line"
mkdir -p "$TARGET/tmp/home/.config/quorvelle"
mkdir -m 700 "$TARGET/tmp/session"
echo '{"hasCompletedOnboarding":{"bool":true},"targetLanguage":{"string":"de"}}' \
  >"$TARGET/tmp/home/.config/quorvelle/settings.json"
# Starts "$1" (a command line of the root) as a session's program; its probe answers on $PROBE.
start_session() {
  # What an earlier session's X server left (its socket and lock) would pass for this one's.
  rm -f "$TARGET/tmp/session/probe" "$TARGET/tmp/.X11-unix/X1" "$TARGET/tmp/.X1-lock"
  unshare --pid --net --fork --kill-child chroot "$TARGET" env -i PATH=/usr/bin:/bin HOME=/tmp/home \
    XDG_RUNTIME_DIR=/tmp/session QUORVELLE_TEST_PROBE=/tmp/session/probe EXEC="$1" bash -c '
      Xvfb :1 -nolisten tcp -screen 0 1280x1024x24 2>/dev/null &
      for _ in $(seq 600); do [ -e /tmp/.X11-unix/X1 ] && break; sleep 0.1; done
      DISPLAY=:1 sh -c "exec $EXEC" &
      wait $!' >"$WORK/program.log" 2>&1 &
  SESSION_PID=$!
}
PROBE="$TARGET/tmp/session/probe"
# The number of the program's visible top-level windows, once its probe answers (the program is up).
windows_shown() {
  python3 -c '
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
data = b""
while chunk := s.recv(65536):
    data += chunk
print(len(json.loads(data)["windows"]))' "$PROBE"
}
# The processes (ids as this machine sees them) whose executable is the root's $1.
processes_of() {
  local process
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/exe" 2>/dev/null)" = "$TARGET$1" ] && echo "${process#/proc/}"
  done
  return 0
}
SOCKET="$TARGET/tmp/session/quorvelle/backend.sock"
# Waits until the session's program has started its backend and its probe answers, and checks both.
program_with_backend() {
  for _ in $(seq 600); do
    curl --silent --fail --max-time 5 --unix-socket "$SOCKET" http://localhost/status >/dev/null 2>&1 && break
    kill -0 "$SESSION_PID" 2>/dev/null || break
    sleep 0.1
  done
  PROGRAM="$(processes_of /usr/bin/quorvelle)"
  BACKEND="$(processes_of /usr/libexec/quorvelle/quorvelle-backend)"
  if [ -z "$PROGRAM" ] || [ -z "$BACKEND" ] ||
    ! curl --silent --fail --max-time 5 --unix-socket "$SOCKET" http://localhost/status >/dev/null; then
    sed 's/^/  program: /' "$WORK/program.log"
    fail "the program started as $1 did not start its backend"
  fi
  [ "$(cut -d' ' -f4 "/proc/$BACKEND/stat")" = "$PROGRAM" ] || fail "the backend is not the program's child"
  for _ in $(seq 300); do
    windows_shown >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "the program's probe does not answer"
}
# Ends the session's program with SIGTERM: its backend and the backend's espeak-ng engines must end with it.
end_session() {
  kill -TERM "$PROGRAM"
  package_runs() {
    [ -n "$(processes_of /usr/bin/quorvelle)$(processes_of /usr/libexec/quorvelle/quorvelle-backend)$(processes_of \
      /usr/libexec/quorvelle/quorvelle-espeak)" ]
  }
  for _ in $(seq 100); do
    package_runs || break
    sleep 0.1
  done
  ! package_runs || fail "the program, its backend or an espeak-ng engine still runs 10 s after SIGTERM"
  wait "$SESSION_PID" 2>/dev/null || true
  SESSION_PID=""
}

start_session "$EXEC"
program_with_backend "its menu entry's Exec=$EXEC"
sleep 2
kill -0 "$PROGRAM" 2>/dev/null || fail "the program ended by itself"
say "the program started from its menu entry runs, with the installed backend as its child"
# Without a tray, started from the menu, it shows its settings. Onboarding done, an installed program
# switches on starting at login, but not on a virtual display like this one (a try-out): no entry.
[ "$(windows_shown)" -gt 0 ] || fail "started from the menu on a desktop without a tray, the program shows no window"
LOGIN_ENTRY="$TARGET/tmp/home/.config/autostart/com.quorvelle.app.desktop"
[ ! -e "$LOGIN_ENTRY" ] || fail "on a virtual display the program wrote an autostart entry: $(cat "$LOGIN_ENTRY")"
# What the settings' "Start Quorvelle at login" writes (app/LoginItem).
LOGIN_EXEC="/usr/bin/quorvelle --login"
[ ! -e "$TARGET/etc/xdg/autostart/com.quorvelle.app.desktop" ] || fail "the package starts it for every user"
end_session
say "it quit on SIGTERM, and its backend with it"

# Started at login on a desktop without a tray: it runs, with its backend, and opens no window.
start_session "$LOGIN_EXEC"
program_with_backend "its autostart entry's Exec=$LOGIN_EXEC"
[ "$(windows_shown)" = 0 ] || fail "started at login on a desktop without a tray, the program opened a window"
end_session
say "started at login ($LOGIN_EXEC) on a desktop without a tray, it runs and shows no window"

in_root apt-get remove -y -q quorvelle >"$WORK/apt.log" 2>&1 || {
  cat "$WORK/apt.log"
  fail "apt-get remove quorvelle"
}
[ ! -e "$TARGET/usr/bin/quorvelle" ] || fail "the program is still there after apt-get remove"
say "passed in $((SECONDS - START)) s"

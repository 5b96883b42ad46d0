#!/usr/bin/env bash
# The installed program, tested on this machine (needs root or sudo; the test command runs it after the
# release build):
#   1. builds the Debian package from the release build (cpack -G DEB) and checks it: lintian (no errors),
#      desktop-file-validate on the menu and autostart entries, appstreamcli validate on the metainfo, and
#      that every package its control names is a real package of this release (not a provided name);
#   2. installs it (apt-get install ./quorvelle_*.deb; the dependencies come from the archive);
#   3. starts the installed program as its menu entry's Exec does, on a private Xvfb with openbox and
#      trayer, with no QUORVELLE_* variable set, and checks that the program started the installed
#      backend on the user's socket, that the backend translates a word, and that a word selected in
#      xterm and looked up with Alt+T shows its translation in the program's popup;
#   4. removes the package while the program runs, and checks that no process of it is left.
#
#   scripts/install-test.sh [BUILD_FOLDER]    (default: build/release, already built)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build/release}" && pwd)"
APP_ID=com.quorvelle.app
PROGRAM=/usr/bin/quorvelle
BACKEND=/usr/libexec/quorvelle/quorvelle-backend
WORD=house
TRANSLATION=Haus  # into German, from dict-freedict-eng-deu
SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

say() { echo "install-test: $*"; }
fail() {
  echo "install-test: FAILED: $*" >&2
  exit 1
}
for tool in cpack lintian desktop-file-validate appstreamcli Xvfb openbox trayer xterm xdotool xclip curl python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

WORK="$(mktemp -d)"
PIDS=()
INSTALLED=0
cleanup() {
  local i
  # The last started first: the X server ends after its clients.
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    kill "${PIDS[i]}" 2>/dev/null || true
    wait "${PIDS[i]}" 2>/dev/null || true
  done
  # Purged, so that this machine keeps no autostart entry of it either.
  if [ "$INSTALLED" != 0 ]; then
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quorvelle >/dev/null 2>&1 || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# Waits up to 60 s for the command to succeed.
wait_for() {
  local what="$1"
  shift
  local deadline=$((SECONDS + 60))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || fail "timed out waiting until $what"
    sleep 0.1
  done
}
# The ids of the processes whose executable is $1 (also once the file is gone).
processes_of() {
  local process
  for process in /proc/[0-9]*; do
    case "$(readlink "$process/exe" 2>/dev/null)" in
      "$1" | "$1 (deleted)") echo "${process#/proc/}" ;;
    esac
  done
  return 0
}

# 1. The package and its checks.
cd "$BUILD"
rm -f quorvelle_*.deb
cpack -G DEB >"$WORK/cpack.log" 2>&1 || {
  cat "$WORK/cpack.log"
  fail "cpack could not build the package"
}
DEB="$(ls "$BUILD"/quorvelle_*.deb)"
say "built $(basename "$DEB") ($(du -k "$DEB" | cut -f1) KiB)"
LINTIAN=0
lintian --fail-on error "$DEB" >"$WORK/lintian.log" 2>&1 || LINTIAN=$?
grep -v "running with root privileges" "$WORK/lintian.log" || true
[ "$LINTIAN" = 0 ] || fail "lintian reports errors"
# Every package the control names is a real package of this release's archive, not only a name that
# another one provides: library packages change names between releases (Debian 13's libqt6core6t64 and
# libcurl4t64 for Debian 12's libqt6core6 and libcurl4), and a package built on one release with the other's
# names installs only by luck.
say "Depends: $(dpkg-deb -f "$DEB" Depends)"
for field in Depends Recommends Suggests; do
  for name in $(dpkg-deb -f "$DEB" "$field" | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:any//; s/[[:space:]]//g'); do
    apt-cache show --no-all-versions "$name" 2>/dev/null | grep -x "Package: $name" >/dev/null ||
      fail "$field names $name, which is no package of this release's archive (only provided, or unknown)"
  done
done
mkdir "$WORK/package"
dpkg-deb -x "$DEB" "$WORK/package"
desktop-file-validate "$WORK/package/usr/share/applications/$APP_ID.desktop" \
  "$WORK/package/etc/xdg/autostart/$APP_ID.desktop" || fail "desktop-file-validate"
# KWin (Plasma 6) grants the fake input the menu entry asks for only to a program named by its full path.
grep -qx "Exec=/usr/bin/quorvelle" "$WORK/package/usr/share/applications/$APP_ID.desktop" &&
  grep -qx "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input" "$WORK/package/usr/share/applications/$APP_ID.desktop" ||
  fail "the menu entry does not name /usr/bin/quorvelle and KWin's fake input (X-KDE-Wayland-Interfaces)"
appstreamcli validate --no-net "$WORK/package/usr/share/metainfo/$APP_ID.metainfo.xml" >"$WORK/appstream.log" 2>&1 || {
  cat "$WORK/appstream.log"
  fail "appstreamcli validate"
}

# 2. Installed from the package.
[ -z "$(processes_of "$PROGRAM")$(processes_of "$BACKEND")" ] || fail "an installed quorvelle already runs here"
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$DEB" \
  >"$WORK/apt.log" 2>&1 || {
  cat "$WORK/apt.log"
  fail "apt-get install $DEB"
}
INSTALLED=1
say "installed; the package holds $(dpkg -L quorvelle | grep -c '') paths"

# 3. The installed program, started as the menu starts it, for a user with nothing set up.
EXEC="$(sed -n 's/^Exec=//p' /usr/share/applications/$APP_ID.desktop)"
[ -n "$EXEC" ] || fail "the menu entry has no Exec line"
for variable in $(env | sed -n 's/^\(QUORVELLE_[A-Z_]*\)=.*/\1/p'); do unset "$variable"; done
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_CACHE_HOME="$WORK/home/.cache" XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p "$XDG_CONFIG_HOME/quorvelle" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Onboarding done, translations into German: the hot keys work at once.
echo '{"hasCompletedOnboarding":{"bool":true},"targetLanguage":{"string":"de"},"autoPlayPronunciation":{"bool":false}}' \
  >"$XDG_CONFIG_HOME/quorvelle/settings.json"
SOCKET="$XDG_RUNTIME_DIR/quorvelle/backend.sock"

FIFO="$WORK/display"
mkfifo "$FIFO"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$FIFO" 2>/dev/null &
PIDS+=($!)
read -r -t 10 NUM <"$FIFO" || fail "Xvfb did not start"
export DISPLAY=":$NUM"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
openbox --sm-disable --config-file "$ROOT/tests/support/qt/openbox.xml" >/dev/null 2>&1 &
PIDS+=($!)
trayer --edge top --align right --widthtype request --height 24 --transparent false >/dev/null 2>&1 &
PIDS+=($!)
wait_for "the tray is up" xdotool search --classname trayer

# The probe tells the program's windows and their texts (program/TestProbe.h).
PROBE="$WORK/probe"
probe() {
  python3 - "$PROBE" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
data = b""
while chunk := s.recv(65536):
    data += chunk
sys.stdout.write(data.decode())
EOF
}
QUORVELLE_TEST_PROBE="$PROBE" sh -c "exec $EXEC" >"$WORK/program.log" 2>&1 &
PIDS+=($!)
PROGRAM_PID=$!
show_log() { sed 's/^/  program: /' "$WORK/program.log" >&2; }
trap 'rc=$?; [ $rc -eq 0 ] || show_log; cleanup; exit $rc' EXIT
wait_for "the program is up" probe
# Its tray icon shows once start-up has grabbed the hot keys.
program_window_shows() { [ -n "$(xdotool search --onlyvisible --pid "$PROGRAM_PID")" ]; }
wait_for "the program's tray icon shows" program_window_shows
[ "$(readlink /proc/$PROGRAM_PID/exe)" = "$PROGRAM" ] || fail "the menu entry started $(readlink /proc/$PROGRAM_PID/exe)"

# The program started the installed backend, as its child, on the user's socket.
ask() { curl --silent --fail --max-time 10 --unix-socket "$SOCKET" "$@"; }
wait_for "the backend answers on $SOCKET" ask http://localhost/status
BACKEND_PID="$(processes_of "$BACKEND")"
[ -n "$BACKEND_PID" ] || fail "no process runs $BACKEND"
[ "$(ps -o ppid= -p "$BACKEND_PID" | tr -d ' ')" = "$PROGRAM_PID" ] || fail "the backend is not the program's child"
ANSWER="$(ask -H 'Content-Type: application/json' -d "{\"text\":\"$WORD\",\"target\":\"de\"}" \
  http://localhost/translate)" || fail "the backend did not translate \"$WORD\""
case "$ANSWER" in
  *"$TRANSLATION"*) say "the installed backend translates \"$WORD\": $ANSWER" ;;
  *) fail "the backend's translation of \"$WORD\" lacks \"$TRANSLATION\": $ANSWER" ;;
esac

# A word selected in xterm (which owns PRIMARY then) and Alt+T: the popup shows its translation.
xterm -geometry 40x4+200+200 -T terminal -e sh -c "echo $WORD; sleep 600" &
PIDS+=($!)
wait_for "xterm maps" xdotool search --name '^terminal$'
TERMINAL="$(xdotool search --name '^terminal$' | head -n 1)"
xdotool windowactivate --sync "$TERMINAL"
# Alt+T reads the selection of the window with the keyboard: xterm's, once the window manager has given it.
terminal_has_focus() { [ "$(xdotool getwindowfocus)" = "$TERMINAL" ]; }
wait_for "xterm has the keyboard focus" terminal_has_focus
xdotool mousemove --window "$TERMINAL" 10 8 click --repeat 2 1
selected() { [ "$(xclip -o -selection primary 2>/dev/null)" = "$WORD" ]; }
wait_for "xterm holds \"$WORD\" in PRIMARY" selected
popup_translates() { probe | grep -q "$TRANSLATION"; }
xdotool key --clearmodifiers alt+t
wait_for "the popup shows \"$TRANSLATION\"" popup_translates
say "the installed program's popup translates \"$WORD\" into \"$TRANSLATION\""

# 4. Removing the package ends the program and its backend.
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q quorvelle >"$WORK/apt.log" 2>&1 || {
  cat "$WORK/apt.log"
  fail "apt-get remove quorvelle"
}
INSTALLED=removed
no_process_left() { [ -z "$(processes_of "$PROGRAM")$(processes_of "$BACKEND")" ]; }
wait_for "no process of the package is left" no_process_left
wait "$PROGRAM_PID" 2>/dev/null || true
! ask http://localhost/status >/dev/null 2>&1 || fail "something still answers on $SOCKET"
[ ! -e "$PROGRAM" ] && [ ! -e "$BACKEND" ] || fail "the package's files are still there"
say "removed; no process of it is left"

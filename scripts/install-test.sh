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
#   4. runs the package's prerm for another root (DPKG_ROOT) and in a chroot sharing /proc, which must leave
#      the program running; reinstalls the package while the program runs, then removes it, and checks
#      that no process of it is left.
#
#   scripts/install-test.sh [BUILD_FOLDER]    (default: build/release, already built)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build/release}" && pwd)"
APP_ID=com.quorvelle.app
PROGRAM=/usr/bin/quorvelle
BACKEND=/usr/libexec/quorvelle/quorvelle-backend
ESPEAK=/usr/libexec/quorvelle/quorvelle-espeak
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
rm -f quorvelle_*.deb quorvelle-dbgsym_*.ddeb
cpack -G DEB >"$WORK/cpack.log" 2>&1 || {
  cat "$WORK/cpack.log"
  fail "cpack could not build the package"
}
DEB="$(ls "$BUILD"/quorvelle_*.deb)"
say "built $(basename "$DEB") ($(du -k "$DEB" | cut -f1) KiB)"
# Packed again from the same build: the same bytes (SOURCE_DATE_EPOCH, the changelog's date by default).
cp "$DEB" "$WORK/first.deb"
cp "$(ls "$BUILD"/quorvelle-dbgsym_*.ddeb)" "$WORK/first.ddeb"
cpack -G DEB >"$WORK/cpack.log" 2>&1 || fail "cpack could not build the package a second time"
cmp -s "$DEB" "$WORK/first.deb" || fail "two packages built from the same build differ (SOURCE_DATE_EPOCH)"
cmp -s "$(ls "$BUILD"/quorvelle-dbgsym_*.ddeb)" "$WORK/first.ddeb" ||
  fail "two dbgsym packages built from the same build differ"
LINTIAN=0
lintian --fail-on error,warning --display-info "$DEB" >"$WORK/lintian.log" 2>&1 || LINTIAN=$?
grep -v "running with root privileges" "$WORK/lintian.log" || true
[ "$LINTIAN" = 0 ] || fail "lintian reports errors or warnings"
# Hardening, which lintian tells only in part (its hardening-no-* tags, some of them informational).
! grep -E "hardening-no-(bindnow|fortify-functions|relro|pie)" "$WORK/lintian.log" || fail "lintian's hardening tags"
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
desktop-file-validate "$WORK/package/usr/share/applications/$APP_ID.desktop" || fail "desktop-file-validate"
# Every executable and the module built with Debian's hardening: read-only relocations bound at start,
# the stack protector, and (where the code calls such functions at all) _FORTIFY_SOURCE's checked ones.
MODULE_DIR="$(cd "$WORK/package" && ls -d usr/lib/*/quorvelle 2>/dev/null | head -n 1)"
[ -n "$MODULE_DIR" ] && [ -f "$WORK/package/$MODULE_DIR/quorvelle-audio.so" ] ||
  fail "the audio module is not in /usr/lib/<multiarch>/quorvelle/"
for file in usr/bin/quorvelle usr/libexec/quorvelle/quorvelle-backend usr/libexec/quorvelle/quorvelle-espeak \
  usr/libexec/quorvelle/quorvelle-accessibility "$MODULE_DIR/quorvelle-audio.so"; do
  elf="$WORK/package/$file"
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "$file has no RELRO segment"
  readelf -dW "$elf" | grep -Eq "BIND_NOW|FLAGS_1.*NOW" || fail "$file is not linked with -z now"
  symbols="$(readelf --dyn-syms -W "$elf")"
  grep -q "__stack_chk_fail" <<<"$symbols" || fail "$file is built without the stack protector"
  # As hardening-check judges it: calls of functions _FORTIFY_SOURCE covers, and none of them checked. The
  # accessibility helper's and the audio module's calls have sizes the compiler checks at compile time or
  # cannot see (lintian overrides).
  if [ "$file" != usr/libexec/quorvelle/quorvelle-accessibility ] && [ "$file" != "$MODULE_DIR/quorvelle-audio.so" ] &&
    grep -Eq " (strcpy|strncpy|strcat|sprintf|snprintf|vsnprintf|printf|fprintf|fgets|read|realpath|getcwd)(@|$)" <<<"$symbols"; then
    grep -Eq " __[a-z_]+_chk(@|$)" <<<"$symbols" || fail "$file calls fortifiable functions without _FORTIFY_SOURCE"
  fi
done
if command -v hardening-check >/dev/null; then
  # Control-flow protection only where this release's dpkg-buildflags gives it (Debian 13, not Debian 12).
  CF=()
  DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS | grep -q -- -fcf-protection ||
    CF=(--nocfprotection)
  hardening-check "${CF[@]}" "$WORK/package/usr/bin/quorvelle" "$WORK/package/usr/libexec/quorvelle/quorvelle-backend" ||
    fail "hardening-check"
  # The engine's and the module's only calls that _FORTIFY_SOURCE covers are memcpy, memset, memmove and recv
  # on sizes the compiler cannot see, which hardening-check counts as unprotected; the readelf check above
  # judges their fortification.
  hardening-check "${CF[@]}" --nofortify "$WORK/package/usr/libexec/quorvelle/quorvelle-espeak" \
    "$WORK/package/$MODULE_DIR/quorvelle-audio.so" || fail "hardening-check"
fi
say "hardened: RELRO, BIND_NOW, stack protector, _FORTIFY_SOURCE"
# Control data and files a Debian developer looks at first.
dpkg-deb -f "$DEB" Homepage | grep -q "^https://" || fail "the control has no Homepage"
[ "$(dpkg-deb -f "$DEB" Depends | tr ',' '\n' | grep -c "libcurl")" -le 1 ] || fail "Depends names libcurl twice"
dpkg-deb -e "$DEB" "$WORK/control"
! grep -qs ldconfig "$WORK/control/postinst" "$WORK/control/postrm" || fail "the maintainer scripts call ldconfig"
[ ! -e "$WORK/package/etc/xdg/autostart" ] || fail "the package starts the program for every user (/etc/xdg/autostart)"
grep -q "^License: GPL-3+" "$WORK/package/usr/share/doc/quorvelle/copyright" || fail "the copyright grants no licence"
! grep -q "none-granted" "$WORK/package/usr/share/doc/quorvelle/copyright" || fail "the copyright grants no licence"
grep -q "<project_license>GPL-3.0-or-later</project_license>" "$WORK/package/usr/share/metainfo/$APP_ID.metainfo.xml" ||
  fail "the metainfo names no project licence"
grep -q "<developer id=" "$WORK/package/usr/share/metainfo/$APP_ID.metainfo.xml" || fail "the metainfo has no developer id"
grep -qx "StartupWMClass=Quorvelle" "$WORK/package/usr/share/applications/$APP_ID.desktop" ||
  fail "the menu entry has no StartupWMClass"
DBGSYM="$(ls "$BUILD"/quorvelle-dbgsym_*.ddeb 2>/dev/null | head -n 1)"
[ -n "$DBGSYM" ] || fail "no quorvelle-dbgsym package"
[ "$(dpkg-deb -c "$DBGSYM" | grep -c '/usr/lib/debug/\.build-id/.*\.debug$')" -ge 4 ] ||
  fail "quorvelle-dbgsym lacks the debug information of the four ELF files"
# As Debian's own debug packages: lintian-clean, its md5sums naming each file relative to the root (so that
# dpkg --verify checks them), the .debug files not executable, and nothing of the build machine's folders.
LINTIAN=0
lintian --fail-on error,warning --display-info "$DBGSYM" >"$WORK/lintian-dbgsym.log" 2>&1 || LINTIAN=$?
grep -v "running with root privileges" "$WORK/lintian-dbgsym.log" || true
[ "$LINTIAN" = 0 ] || fail "lintian reports errors or warnings in quorvelle-dbgsym"
mkdir "$WORK/dbgsym" "$WORK/dbgsym-control"
dpkg-deb -x "$DBGSYM" "$WORK/dbgsym"
dpkg-deb -e "$DBGSYM" "$WORK/dbgsym-control"
! grep -v '^[0-9a-f]\{32\}  usr/' "$WORK/dbgsym-control/md5sums" ||
  fail "quorvelle-dbgsym's md5sums name files by another path than their own"
(cd "$WORK/dbgsym" && md5sum --quiet -c "$WORK/dbgsym-control/md5sums") ||
  fail "quorvelle-dbgsym's md5sums do not match its files"
[ -z "$(find "$WORK/dbgsym" -name '*.debug' -perm /111)" ] || fail "quorvelle-dbgsym's .debug files are executable"
for file in "$WORK"/dbgsym/usr/lib/debug/.build-id/*/*.debug "$WORK/dbgsym-control/md5sums"; do
  ! grep -aqF -e "$BUILD" -e "_CPack_Packages" "$file" || fail "$file names the build folder"
done
say "dbgsym: $(basename "$DBGSYM") ($(du -k "$DBGSYM" | cut -f1) KiB); the package: $(du -k "$DEB" | cut -f1) KiB"
# KWin (Plasma 6) grants the fake input the menu entry asks for only to a program named by its full path.
grep -qx "Exec=/usr/bin/quorvelle" "$WORK/package/usr/share/applications/$APP_ID.desktop" &&
  grep -qx "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input" "$WORK/package/usr/share/applications/$APP_ID.desktop" ||
  fail "the menu entry does not name /usr/bin/quorvelle and KWin's fake input (X-KDE-Wayland-Interfaces)"
appstreamcli validate --no-net "$WORK/package/usr/share/metainfo/$APP_ID.metainfo.xml" >"$WORK/appstream.log" 2>&1 || {
  cat "$WORK/appstream.log"
  fail "appstreamcli validate"
}

# 2. Installed from the package.
[ -z "$(processes_of "$PROGRAM")$(processes_of "$BACKEND")$(processes_of "$ESPEAK")" ] ||
  fail "an installed quorvelle already runs here"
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
# The backend is the program's child; its espeak-ng engine (the installed engine program) is the backend's.
backend_of_program() {
  local process
  for process in $(processes_of "$BACKEND"); do
    [ "$(ps -o ppid= -p "$process" | tr -d ' ')" != "$PROGRAM_PID" ] || echo "$process"
  done
}
BACKEND_PID="$(backend_of_program)"
[ -n "$BACKEND_PID" ] || fail "no process of $BACKEND is the program's child"
engine_of_backend() {
  local process
  for process in $(processes_of "$ESPEAK"); do
    [ "$(ps -o ppid= -p "$process" | tr -d ' ')" != "$BACKEND_PID" ] || echo "$process"
  done
}
backend_has_engine() { [ -n "$(engine_of_backend)" ]; }
wait_for "the backend runs its espeak-ng engine $ESPEAK" backend_has_engine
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

# Starting at login is the user's choice. The installed program switches it on once onboarding has
# finished (here at the first start), but not on a virtual display such as this Xvfb, a try-out: the
# user's autostart is left as it was. An entry that a clone's build left names that build, so the
# settings' check box shows it off, and switching it on makes the entry start the installed program with
# --login; switching it off removes it.
LOGIN_ENTRY="$XDG_CONFIG_HOME/autostart/$APP_ID.desktop"
[ ! -e "$LOGIN_ENTRY" ] || fail "the program on a virtual display wrote $LOGIN_ENTRY: $(cat "$LOGIN_ENTRY")"
mkdir -p "$(dirname "$LOGIN_ENTRY")"
printf '[Desktop Entry]\nType=Application\nName=Quorvelle\nExec=%s --login\n' \
  "$WORK/clone/build/release/program/quorvelle" >"$LOGIN_ENTRY"
# The check box, as the probe places it, in the settings window that a second start shows.
login_box() {
  probe | python3 -c '
import json, sys
for window in json.load(sys.stdin)["windows"]:
    for widget in window["widgets"]:
        if widget.get("objectName") == "startAtLogin":
            x, y, w, h = widget["geometry"]
            print(x + min(8, w // 2), y + h // 2, "on" if widget.get("checked") else "off")
            sys.exit(0)
sys.exit(1)'
}
xdotool key Escape  # the popup closes
"$PROGRAM" >/dev/null 2>&1 || fail "a second start did not show the running copy's settings"
wait_for "the settings show \"Start Quorvelle at login\"" login_box
read -r BOX_X BOX_Y BOX_STATE <<<"$(login_box)"
[ "$BOX_STATE" = off ] || fail "\"Start Quorvelle at login\" is on while the autostart entry starts a build that is gone"
box_is() { [ "$(login_box | cut -d' ' -f3)" = "$1" ]; }
starts_program() { grep -qx "Exec=$PROGRAM --login" "$LOGIN_ENTRY"; }
xdotool mousemove "$BOX_X" "$BOX_Y" click 1
wait_for "the check box makes $LOGIN_ENTRY start $PROGRAM --login" starts_program
desktop-file-validate "$LOGIN_ENTRY" || fail "desktop-file-validate $LOGIN_ENTRY"
wait_for "the check box shows on" box_is on
xdotool mousemove "$BOX_X" "$BOX_Y" click 1
wait_for "the check box removes $LOGIN_ENTRY" test ! -e "$LOGIN_ENTRY"
wait_for "the check box shows off" box_is off
say "on a virtual display no autostart entry; \"Start Quorvelle at login\" writes and removes $LOGIN_ENTRY"

# 4. Removing the package ends the program and its backend, exactly those of this root. First its prerm run
# for another root (DPKG_ROOT) and from a chroot that shares this /proc, where /usr/bin/quorvelle is another
# installation's file (here the same /usr, bound in): neither may end this root's copy.
PRERM=/var/lib/dpkg/info/quorvelle.prerm
still_runs() { kill -0 "$PROGRAM_PID" 2>/dev/null && [ "$(backend_of_program)" = "$BACKEND_PID" ]; }
"${SUDO[@]}" env DPKG_ROOT="$WORK/other-root" sh "$PRERM" remove || fail "the prerm failed for DPKG_ROOT"
still_runs || fail "the prerm run for another root (DPKG_ROOT) ended this root's program or backend"
CHROOT="$WORK/chroot"
mkdir -p "$CHROOT/usr" "$CHROOT/proc" "$CHROOT/dev" "$CHROOT/tmp"
for link in bin lib lib64 sbin; do [ ! -L "/$link" ] || ln -s "$(readlink "/$link")" "$CHROOT/$link"; done
cp "$PRERM" "$CHROOT/tmp/prerm"
# Mounts private where / is a mount point; in the Debian 13 root of the test command, where it is not, the
# run already has a mount namespace of its own.
"${SUDO[@]}" unshare --mount --propagation unchanged sh -c "{ mount --make-rprivate / 2>/dev/null || true; } &&
  mount --bind /usr '$CHROOT/usr' && mount --bind /proc '$CHROOT/proc' &&
  mount --bind /dev '$CHROOT/dev' && chroot '$CHROOT' /bin/sh /tmp/prerm remove" || fail "the prerm failed in a chroot"
still_runs || fail "the prerm run in a chroot sharing /proc ended the program or backend outside it"
say "the prerm for another root (DPKG_ROOT) and in a chroot sharing /proc left this root's copy running"
# Reinstalled while it runs: the running program's and backend's files are replaced ("... (deleted)").
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall --no-install-recommends "$DEB" \
  >"$WORK/apt.log" 2>&1 || {
  cat "$WORK/apt.log"
  fail "apt-get install --reinstall $DEB"
}
[ "$(readlink /proc/$PROGRAM_PID/exe)" = "$PROGRAM (deleted)" ] || fail "the reinstall did not replace the running program"
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q quorvelle >"$WORK/apt.log" 2>&1 || {
  cat "$WORK/apt.log"
  fail "apt-get remove quorvelle"
}
INSTALLED=removed
no_process_left() { [ -z "$(processes_of "$PROGRAM")$(processes_of "$BACKEND")$(processes_of "$ESPEAK")" ]; }
wait_for "no process of the package is left" no_process_left
wait "$PROGRAM_PID" 2>/dev/null || true
! ask http://localhost/status >/dev/null 2>&1 || fail "something still answers on $SOCKET"
[ ! -e "$PROGRAM" ] && [ ! -e "$BACKEND" ] && [ ! -e "$ESPEAK" ] || fail "the package's files are still there"
say "removed; no process of it is left"

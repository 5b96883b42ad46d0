#!/bin/bash
# Keystrokes into a Wayland-native application through KWin 6's fake input, as the program sends them
# (FakeInputKeystrokeSender, driven by tests/wayland/wayland-keys), in a headless KWin 6 that checks
# permissions as a Plasma session does:
#   - without a desktop entry naming it, KWin does not list org_kde_kwin_fake_input: the backend is absent;
#   - with one (X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input, Exec naming the executable), KWin grants
#     it with no dialog, and Ctrl+V pastes over a Wayland-native Qt editor's selection, Ctrl+C copies it;
#   - KWin keeps one keyboard state for all its devices: while another keyboard (the user's) holds Alt, the
#     sender's Ctrl+V arrives as Ctrl+Alt+V, which pastes nothing (measured and printed, not a failure: the
#     caller has to type after the user let go of the hot key).
#
#   tests/wayland/kwin6_keys_test.sh [BUILD_DIR]
#       On Debian 12: runs itself in the Debian 13 root (scripts/debian13.sh) with that root's build of this
#       tree (scripts/debian13.sh --tests makes it; BUILD_DIR there, default build/default). On Debian 13:
#       here, with BUILD_DIR (default build/default). Needs root (or sudo); KWin runs as root, as in
#       scripts/desktop-shortcuts-test.sh.
set -u
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
TREE="$(cd "$HERE/../.." && pwd)"
BUILD_ARG="${1:-build/default}"
if [ "$(id -u)" -ne 0 ]; then exec sudo bash "${BASH_SOURCE[0]}" "$@"; fi
if [ "$( (. /etc/os-release && echo "${VERSION_CODENAME:-}"))" != trixie ]; then
  exec bash "$TREE/scripts/debian13.sh" bash tests/wayland/kwin6_keys_test.sh "$BUILD_ARG"
fi
BUILD="$(cd "$BUILD_ARG" && pwd)"
for file in "$BUILD/tests/wayland-keys" "$BUILD/tests/wayland-text-editor"; do
  [ -x "$file" ] || { echo "FAIL: $file is missing (build the default preset's tests first)"; exit 1; }
done
if [ -z "${KWIN6_KEYS_ISOLATED:-}" ]; then
  # In a chroot (the Debian 13 root) the root is no mount point, and its mounts are private already.
  propagation=private
  mountpoint -q / || propagation=unchanged
  exec unshare --mount --pid --net --fork --propagation "$propagation" \
    env KWIN6_KEYS_ISOLATED=1 bash "${BASH_SOURCE[0]}" "$@"
fi
ip link set lo up
mount -t proc proc /proc
. "$TREE/scripts/private-tmp.sh"
private_tmp "$BUILD" "$TREE"
mount -t tmpfs -o mode=0755 tmpfs /run

W=$(mktemp -d /tmp/kwin6-keys.XXXXXX)
export HOME="$W/home" XDG_RUNTIME_DIR="$W/runtime"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/menus" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
FAILED=0
STARTED=$SECONDS
fail() {
  echo "FAIL: $*"
  FAILED=$((FAILED + 1))
  if [ -z "${LOGS_SHOWN:-}" ]; then
    LOGS_SHOWN=1
    for log in "$W"/*.log; do
      echo "---- $(basename "$log") (last lines)"
      tail -n 20 "$log"
    done
  fi
}
pass() { echo "PASS: $*"; }
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  while ! "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$end" ]; then
      echo "  (waited ${seconds} s for: $what)"
      return 1
    fi
    sleep 0.05
  done
}
log_has() { grep -qF -- "$2" "$W/$1"; }

# A copy of the driver under a name of its own: the desktop entry below names this file.
DRIVER="$W/quorvelle-keys-test"
cp "$BUILD/tests/wayland-keys" "$DRIVER"
EDITOR_TOOL="$BUILD/tests/wayland-text-editor"

# The session bus, and KWin 6 checking permissions (no KWIN_WAYLAND_NO_PERMISSION_CHECKS).
dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork >"$W/dbus.log" 2>&1 &
wait_for 20 "the session bus listens" test -S "$XDG_RUNTIME_DIR/bus" || { fail "the session bus did not start"; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland KDE_FULL_SESSION=true XDG_SESSION_DESKTOP=KDE
export WAYLAND_DISPLAY=wayland-keys
dbus-update-activation-environment XDG_RUNTIME_DIR HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CURRENT_DESKTOP \
  XDG_SESSION_TYPE XDG_SESSION_DESKTOP KDE_FULL_SESSION WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# What a Plasma session has: an applications menu (KWin finds the desktop entries through it), and the
# program's desktop entry naming the interface, here for the driver's executable.
cat >"$XDG_CONFIG_HOME/menus/applications.menu" <<'MENU'
<Menu>
  <Name>Applications</Name>
  <DefaultAppDirs/>
  <Include><All/></Include>
</Menu>
MENU
printf '[Desktop Entry]\nType=Application\nName=Quorvelle keys test\nExec=%s\nNoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n' \
  "$DRIVER" >"$XDG_DATA_HOME/applications/com.quorvelle.keys-test.desktop"
# A copy: the packaged binary's file capability makes exec fail in a container.
cp /usr/bin/kwin_wayland "$W/kwin_wayland"
env -u KWIN_WAYLAND_NO_PERMISSION_CHECKS "$W/kwin_wayland" --virtual --no-lockscreen --socket wayland-keys \
  --width 1024 --height 768 >"$W/kwin.log" 2>&1 &
KWIN_PID=$!
wait_for 30 "KWin listens" test -S "$XDG_RUNTIME_DIR/wayland-keys" || { fail "KWin did not start"; exit 1; }

# 1. An executable no desktop entry names does not get fake input.
cp "$DRIVER" "$W/unnamed-keys"
"$W/unnamed-keys" fake-input </dev/null >"$W/unnamed.log" 2>&1
status=$?
[ "$status" = 3 ] && pass "KWin hides fake input from an executable no desktop entry names" ||
  fail "an unnamed executable got fake input (status $status: $(cat "$W/unnamed.log"))"

# 2. The named driver gets it; Ctrl+V pastes, Ctrl+C copies in a Wayland-native editor.
QT_QPA_PLATFORM=wayland EDITOR_CLIPBOARD="the user's clipboard" "$EDITOR_TOOL" wl-editor "say hello there" hello \
  >"$W/wl-editor.log" 2>&1 &
wait_for 30 "the Wayland editor selected its word" log_has wl-editor.log "SELECTED hello" || fail "the Wayland editor did not start"
wait_for 10 "the editor holds its clipboard" log_has wl-editor.log "CLIPBOARD the user's clipboard" ||
  fail "the editor did not set the clipboard"
mkfifo "$W/driver.in"
exec 7<>"$W/driver.in"
"$DRIVER" fake-input <&7 >"$W/driver.log" 2>&1 &
wait_for 20 "the sender answers" grep -q "ready\|absent" "$W/driver.log"
if ! log_has driver.log ready; then
  fail "KWin did not grant fake input to the executable its desktop entry names ($(cat "$W/driver.log"))"
  kill "$KWIN_PID"
  exit 1
fi
pass "KWin grants fake input, with no dialog, to the executable a desktop entry names"
posted() { grep -c '^posted' "$W/driver.log"; }
more_posted_than() { [ "$(posted)" -gt "$1" ]; }
drive() {
  local before
  before=$(posted)
  echo "$1" >&7
  wait_for 10 "the sender posted $1" more_posted_than "$before" || fail "the sender did not post $1"
}
drive "ctrl AB04"
if wait_for 10 "the editor pasted" log_has wl-editor.log "TEXT say the user's clipboard there"; then
  pass "Ctrl+V through KWin's fake input pastes over the Wayland-native editor's selection"
else
  fail "Ctrl+V through KWin's fake input did not paste"
fi
raw() {
  echo "raw $1" >&7
  wait_for 10 "the other keyboard typed $1" log_has driver.log "raw $1" || fail "the other keyboard did not type $1"
}
text_is() { [ "$(grep '^TEXT' "$W/wl-editor.log" | tail -1)" = "TEXT $1" ]; }
selections() { grep -c "^SELECTION" "$W/wl-editor.log"; }
more_selections_than() { [ "$(selections)" -gt "$1" ]; }
select_line() {
  local before
  before=$(selections)
  drive "shift HOME"
  wait_for 10 "the editor's selection changed" more_selections_than "$before" || fail "Shift+Home selected nothing"
}
select_line
drive "ctrl AB03"
if wait_for 10 "the clipboard holds the line" log_has wl-editor.log "CLIPBOARD say the user's clipboard"; then
  pass "Ctrl+C through KWin's fake input copies the Wayland-native editor's selection"
else
  fail "Ctrl+C through KWin's fake input did not copy"
fi

# 3. Another keyboard (the user's) holds Alt while Ctrl+V goes out. The control first: Ctrl+V typed on that
# same keyboard with Alt held is Ctrl+Alt+V and pastes nothing. A typed z then shows what happened: "z there"
# when nothing was pasted over the selected line.
raw_chord() {
  local code i
  for code in "$@"; do raw "+$code"; done
  for ((i = $#; i > 0; i--)); do raw "-${!i}"; done
}
texts() { grep -c '^TEXT' "$W/wl-editor.log"; }
typed_z_after() { [ "$(texts)" -gt "$1" ] && grep '^TEXT' "$W/wl-editor.log" | tail -1 | grep -q 'z there$'; }
select_line
before=$(texts)
raw_chord 56 29 47 # Alt+Ctrl+V on the user's keyboard
drive "- AB01"
if wait_for 10 "the editor took the z" typed_z_after "$before" && text_is "z there"; then
  pass "the control: Ctrl+Alt+V pastes nothing"
else
  fail "the control: Ctrl+Alt+V pasted, or the z did not arrive"
fi
select_line
before=$(texts)
raw +56
drive "ctrl AB04"
raw -56
drive "- AB01"
if wait_for 10 "the editor took the z" typed_z_after "$before"; then
  if text_is "z there"; then
    echo "MEASURED: KWin mixes the keyboards' modifiers: the sender's Ctrl+V while the user's keyboard held Alt pasted nothing"
  else
    echo "MEASURED: KWin keeps the keyboards apart: the sender's Ctrl+V while the user's keyboard held Alt pasted"
  fi
else
  fail "the z did not reach the editor"
fi

kill "$KWIN_PID" 2>/dev/null
echo "kwin6 keys: $((SECONDS - STARTED)) s"
[ "$FAILED" = 0 ] && echo "every check passed" || echo "$FAILED checks failed"
exit $((FAILED > 0))

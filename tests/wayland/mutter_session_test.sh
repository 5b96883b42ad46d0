#!/bin/bash
# The program in a headless mutter session (GNOME's compositor) with XWayland:
#   - `quorvelle --translate` with no copy running starts the program, which then acts on the request;
#   - mutter shares a Wayland-native application's selection with X clients, so the program's X11 path
#     reads the words selected (by keys) in a Wayland-native editor, on `quorvelle --translate` as a
#     desktop's shortcut runs it;
#   - in another Wayland-native application with nothing selected since, the next request does not take
#     those words again (what mutter shares keeps the last selection made anywhere).
# Usage: mutter_session_test.sh BUILD_DIR   (run as root; see session.sh)
source "$(dirname "$0")/session.sh"
for tool in mutter Xwayland dbus-daemon xclip; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

start bus.log dbus-daemon --session --nofork --print-address
wait_for 20 "the session bus runs" grep -q '^unix:' "$W/bus.log" || { fail "no session bus"; exit 1; }
SESSION_ENV+=(DBUS_SESSION_BUS_ADDRESS="$(grep '^unix:' "$W/bus.log" | head -1)" XDG_SESSION_TYPE=wayland
              XDG_CURRENT_DESKTOP=GNOME)
start mutter.log mutter --headless --wayland --wayland-display wl-mutter --virtual-monitor 1280x800
mutter_up() { grep -q 'Using public X11 display' "$W/mutter.log" && test -S "$RT/wl-mutter"; }
wait_for 60 "mutter runs with XWayland" mutter_up || { fail "mutter did not start"; exit 1; }
X_DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$W/mutter.log" | head -1)
X_AUTHORITY=$(ls "$RT"/.mutter-Xwaylandauth.* | head -1)
SESSION_ENV+=(WAYLAND_DISPLAY=wl-mutter DISPLAY="$X_DISPLAY" XAUTHORITY="$X_AUTHORITY")

start_backend || { fail "the development backend did not start"; exit 1; }
# Started by the command, as a desktop's shortcut starts it when no copy runs: it starts, then acts.
start_program --translate || { fail "quorvelle --translate did not start the program in the mutter session"; exit 1; }
popup_open() { probe | grep -qx "WINDOW "; }
if wait_for 30 "the command's popup opened" popup_open; then
  pass "quorvelle --translate with no copy running started the program, which then opened its popup"
else
  fail "quorvelle --translate with no copy running opened no popup"
fi

start wl-editor.log env QT_QPA_PLATFORM=wayland "$EDITOR_TOOL" wl-editor "a shared world again" world
wait_for 30 "the Wayland editor selected its word" log_has wl-editor.log "SELECTED world" || fail "the Wayland editor did not start"
grep -q "PLATFORM wayland" "$W/wl-editor.log" || fail "the editor is not Wayland-native"
wait_for 20 "the X input focus is None (a Wayland window has it)" x_focus_is_none || fail "the X server sees a focused window"
# A selection made by keys, as a user makes it (mutter shares what a key made): Shift+End grows it to the
# end of the line. The headless seat gets its keyboard with the first key: Shift goes alone until the
# editor sees it.
coproc KEYS { setpriv --reuid="$SESSION_UID" --regid="$SESSION_UID" --clear-groups env -i "${SESSION_ENV[@]}" \
  "$BUILD/tests/wayland-mutter-keys" 2>"$W/keys.log"; }
PIDS+=("$KEYS_PID")
key() {
  local answer=""
  echo "$*" >&"${KEYS[1]}"
  read -r -t 10 answer <&"${KEYS[0]}"
  [ "$answer" = ok ]
}
shift_reached() { key +42 -42 && log_has wl-editor.log "KEY 1000020"; }
wait_for 20 "a Shift reached the editor" shift_reached || fail "no key reached the editor: $(cat "$W/keys.log")"
key +42 +107 -107 -42
wait_for 20 "the Wayland editor's selection grew" log_has wl-editor.log "SELECTION world again" ||
  fail "the Wayland editor's selection did not grow"
# mutter hands the selection to its X side a moment after the editor made it.
x_primary_is() { [ "$(as_user timeout 5 xclip -o -selection primary 2>/dev/null)" = "$1" ]; }
wait_for 20 "mutter shares the selection with X clients" x_primary_is "world again" ||
  fail "X clients do not see the Wayland editor's selection"
as_user "$PROGRAM" --translate >"$W/command.log" 2>&1 || fail "quorvelle --translate failed: $(cat "$W/command.log")"
if wait_for 30 "the popup shows the selection" probe_shows "TEXT [ru] world again"; then
  pass "the X11 path reads the Wayland-native editor's selection that mutter shares"
else
  fail "no translation of the Wayland-native editor's selection"
  probe
fi
# 2. A second editor in front, its word selected through the widget alone (no selection gesture): what
# mutter shares still holds the first editor's words, which are not this one's.
start wl-editor2.log env QT_QPA_PLATFORM=wayland EDITOR_PRIMARY=no "$EDITOR_TOOL" wl-editor2 "nothing new here" new
wait_for 30 "the second editor has the focus" log_has wl-editor2.log "SELECTED new" || fail "the second editor did not start"
wait_for 20 "the X input focus is None (a Wayland window has it)" x_focus_is_none || fail "the X server sees a focused window"
x_primary_is "world again" || fail "X clients no longer see the first editor's selection"
as_user "$PROGRAM" --translate >"$W/command.log" 2>&1 || fail "quorvelle --translate failed: $(cat "$W/command.log")"
old_words_gone() { log_has program.log "has not changed since the last capture" && ! probe_shows "TEXT [ru] world again"; }
if wait_for 30 "the request leaves the old words" old_words_gone; then
  pass "another application's earlier selection is not taken for the one in front"
else
  fail "the request took the first editor's old selection for the second editor's"
fi
[ "$FAILED" = 0 ] && echo "every check passed" || echo "$FAILED checks failed"
exit $((FAILED > 0))

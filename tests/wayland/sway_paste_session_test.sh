#!/bin/bash
# Keystrokes into a Wayland-native application through the program's virtual keyboard sender, in a
# headless sway session, with a Wayland-native Qt editor that exposes no accessible text (no accessibility
# bus) and wl-clipboard as the clipboard's other peer:
#   - Ctrl+V pastes over the editor's selection what wl-copy put on the clipboard;
#   - Ctrl+C copies the editor's selection where wl-paste reads it;
#   - the keymap the sender uploads (the X server's) leaves the keymap X clients see as it was;
#   - while the user still holds the hot key's Super (sway ran the bound command) or holds Alt, Ctrl+V
#     still pastes: sway does not mix the virtual keyboard's modifiers with the user's keyboard's;
#   - KWin's fake input is absent on sway;
#   - the program end to end: the key sway binds to `quorvelle --refine` refines the word selected in a
#     Wayland-native editor that exposes no accessible text (read from the primary selection, or, as here
#     where the editor selected it without an input event, by the copy keystroke through the program's
#     virtual keyboard, the user's clipboard put back), and the variant clicked in the popup replaces it by
#     Ctrl+V through the virtual keyboard, the text set on the clipboard through data-control; as on X11,
#     the pasted text stays on the clipboard.
# Usage: sway_paste_session_test.sh BUILD_DIR   (run as root; see session.sh)
source "$(dirname "$0")/session.sh"
need_sway_tools wl-copy wl-paste xdotool dbus-daemon busctl gnome-keyring-daemon
DRIVER="$BUILD/tests/wayland-keys"

# The session bus (the accessibility switch left off: Qt applications expose no text) and an unlocked
# keyring holding the user's Gemini key (refine asks for it; the development backend refines).
start_session_bus || { fail "the session bus did not start"; exit 1; }
start_keyring || fail "the keyring with the Gemini key did not start"

write_sway_config "HEADLESS-1 resolution 1280x800" <<CONFIG
bindsym Mod4+t exec touch $W/bound-command-ran
bindsym Mod4+r exec $PROGRAM --refine >>$W/bound-command.log 2>&1
CONFIG
start_sway || { fail "sway did not start"; exit 1; }

# The user's keyboard.
start_keyboard
key m0

# The program's sender, driven line by line through a pipe: "ctrl AB04" types Ctrl+V.
mkfifo -m 600 "$W/driver.in"
chown "$SESSION_UID" "$W/driver.in"
exec 7<>"$W/driver.in"
DRIVER_LOG=driver.log
start_driver() {
  DRIVER_LOG=$1
  shift
  setpriv --reuid="$SESSION_UID" --regid="$SESSION_UID" --clear-groups env -i "${SESSION_ENV[@]}" \
    "$DRIVER" "$@" <&7 >"$W/$DRIVER_LOG" 2>&1 &
  PIDS+=($!)
  wait_for 20 "the sender is ready" log_has "$DRIVER_LOG" ready
}
answers() { grep -c "$1" "$W/$DRIVER_LOG"; }
more_answers_than() { [ "$(answers "$1")" -gt "$2" ]; }
# drive LINE: sends LINE to the sender and waits for its answer ("posted", or the line's first word).
drive() {
  local answer=posted
  case "$1" in keymap* | keycode*) answer="^${1%% *}" ;; esac
  local before
  before=$(answers "$answer")
  echo "$1" >&7
  wait_for 10 "the sender answers $1" more_answers_than "$answer" "$before" || fail "the sender did not answer $1"
}
last_answer() { grep "^$1" "$W/$DRIVER_LOG" | tail -1; }

start_driver driver.log virtual-keyboard --x11-keymap || { fail "the virtual keyboard sender did not start"; exit 1; }

# A Wayland-native editor, "hello" selected.
start wl-editor.log env QT_QPA_PLATFORM=wayland "$EDITOR_TOOL" wl-editor "say hello there" hello
wait_for 30 "the Wayland editor selected its word" log_has wl-editor.log "SELECTED hello" || fail "the Wayland editor did not start"
grep -q "PLATFORM wayland" "$W/wl-editor.log" || fail "the editor is not Wayland-native"
clipboard_is() { [ "$(as_user wl-paste -n 2>/dev/null)" = "$1" ]; }

select_line() {
  before=$(selections)
  key_into wl-editor.log m1 +42 +102 -102 -42 m0 # Shift+Home: the line selected
  wait_for 10 "the editor's selection changed" more_selections_than "$before" || fail "the editor's selection did not change"
}

# 1. Ctrl+V pastes what another client put on the clipboard.
drive keymap
keymap_before=$(last_answer keymap | cut -d' ' -f2)
changes_at_start=$(last_answer keymap | cut -d' ' -f4)
drive "keycode AB04"
keycode_before=$(last_answer keycode)
as_user wl-copy "pasted words"
wait_for 10 "the clipboard holds the copied words" clipboard_is "pasted words" || fail "wl-copy did not set the clipboard"
drive "ctrl AB04"
if wait_for 10 "the editor pasted" log_has wl-editor.log "TEXT say pasted words there"; then
  pass "Ctrl+V through the virtual keyboard pastes over the Wayland-native editor's selection"
else
  fail "Ctrl+V through the virtual keyboard did not paste"
fi

# 2. Ctrl+C copies the editor's selection.
selections() { grep -c "^SELECTION" "$W/wl-editor.log"; }
more_selections_than() { [ "$(selections)" -gt "$1" ]; }
before=$(selections)
key_into wl-editor.log m1 +42 +102 -102 -42 m0 # Shift+Home: "say pasted words" selected
wait_for 10 "the editor's selection changed" more_selections_than "$before" || fail "the editor's selection did not change"
drive "ctrl AB03"
if wait_for 10 "the clipboard holds the editor's selection" clipboard_is "say pasted words"; then
  pass "Ctrl+C through the virtual keyboard copies the Wayland-native editor's selection"
else
  fail "Ctrl+C through the virtual keyboard did not copy (the clipboard holds: $(as_user wl-paste -n 2>&1))"
fi

# 3. The X clients' keymap: the same keys at the same keycodes after the sender typed.
drive keymap
drive "keycode AB04"
keymap_after=$(last_answer keymap | cut -d' ' -f2)
# A change undone by the user's own typing since counts too: the sender's keymap went to X clients meanwhile.
changes=$(($(last_answer keymap | cut -d' ' -f4) - changes_at_start))
echo "  X keymap changes seen while the sender typed: $changes"
echo "  X keymap: before $keymap_before, after $keymap_after; $keycode_before, then $(last_answer keycode)"
if [ "$keymap_before" = "$keymap_after" ] && [ "$changes" = 0 ] &&
  [ "$keycode_before" = "$(last_answer keycode)" ] && [ "$keycode_before" = "keycode AB04 55" ]; then
  pass "the uploaded keymap leaves the X clients' keymap as it was (V at keycode 55, evdev 47)"
else
  fail "the X clients' keymap changed when the virtual keyboard typed"
fi

# 3b. The user's layout changes (setxkbmap on the X server stands in for the desktop's layout setting): the
# sender uploads the new keymap with its next keystroke, so its typing leaves X clients on the new layout
# (a compositor hands the typing keyboard's keymap to XWayland), and Ctrl+V still pastes.
changes_before=$(last_answer keymap | cut -d' ' -f4)
as_user setxkbmap -display :0 -layout de
keymap_changed() { drive keymap >/dev/null; [ "$(last_answer keymap | cut -d' ' -f4)" != "$changes_before" ]; }
wait_for 10 "the sender saw the new keymap" keymap_changed || fail "the X server's keymap did not change"
keymap_de=$(last_answer keymap | cut -d' ' -f2)
as_user wl-copy "new layout" # pasted over "say pasted words", still selected
wait_for 10 "the clipboard holds the words" clipboard_is "new layout" || fail "wl-copy did not set the clipboard"
drive "ctrl AB04"
wait_for 10 "the editor pasted" log_has wl-editor.log "TEXT new layout" || fail "Ctrl+V did not paste after the layout changed"
drive keymap
if [ "$(last_answer keymap | cut -d' ' -f2)" = "$keymap_de" ]; then
  pass "after a layout change the sender types with the new keymap, and X clients keep it"
else
  fail "the sender's typing put another keymap on the X server after the layout changed"
fi
drive "- AB01" # a key that differs between the layouts: z on us, y on de
if wait_for 10 "the editor took the key" log_has wl-editor.log "KEY y"; then
  pass "keys are named by position and typed in the user's layout (AB01 is y on de)"
else
  fail "AB01 typed $(grep '^KEY' "$W/wl-editor.log" | tail -1) on the de layout"
fi
# A key the keymap does not have is dropped, its keystroke still posted.
drive "ctrl NOSUCHKEY"
pass "a keystroke of a key the keymap lacks is dropped and posted"

# 4. The control: Super+Ctrl+V from one keyboard does not paste in the editor (then typed x replaces the
# selection), so a paste below shows that the modifiers did not mix.
select_line
as_user wl-copy "mixed"
wait_for 10 "the clipboard holds the words" clipboard_is "mixed" || fail "wl-copy did not set the clipboard"
key_into wl-editor.log m64 +125 m68 +29 +47 -47 -29 m64 -125 m0 +45 -45
if wait_for 10 "the editor took the x" log_has wl-editor.log "x there" && ! log_has wl-editor.log "TEXT mixed"; then
  pass "the control: Super+Ctrl+V typed on one keyboard does not paste"
else
  fail "the control: Super+Ctrl+V pasted, or the x did not arrive"
fi

# 5. The user still holds the hot key's Super (sway ran the bound command), or Alt: Ctrl+V still pastes.
held_paste() {
  local what=$1 press=$2 release=$3 mask=$4 words=$5
  select_line
  as_user wl-copy "$words"
  wait_for 10 "the clipboard holds the words" clipboard_is "$words" || fail "wl-copy did not set the clipboard"
  key_into wl-editor.log "m$mask" "+$press"
  [ "$press" = 125 ] && key +20 -20 # T: the bound chord
  drive "ctrl AB04"
  if wait_for 10 "the editor pasted" log_has wl-editor.log "TEXT $words there"; then
    pass "Ctrl+V pastes while the user still holds $what"
  else
    fail "Ctrl+V did not paste while the user held $what (the editor saw: $(grep '^KEY\|^TEXT' "$W/wl-editor.log" | tail -3 | tr '\n' ' '))"
  fi
  key "-$release" m0
}
held_paste Super 125 125 64 "super held"
# sway starts the bound command on its own, after the chord.
wait_for 10 "sway ran the command bound to Super+T" test -e "$W/bound-command-ran" ||
  fail "sway did not run the command bound to Super+T"
held_paste Alt 56 56 8 "alt held"

# 6. The same with both keyboards on one keymap (xkbcommon's "us", the user's keyboard's): sway could
# group them into one device, mixing their modifiers; it does not.
kill "${PIDS[-2]}" 2>/dev/null # the first sender
start_driver driver2.log virtual-keyboard || fail "the second virtual keyboard sender did not start"
held_paste "Super, both keyboards on one keymap" 125 125 64 "one keymap"

# 7. KWin's fake input is not on sway: that backend is absent.
setpriv --reuid="$SESSION_UID" --regid="$SESSION_UID" --clear-groups env -i "${SESSION_ENV[@]}" \
  "$DRIVER" fake-input </dev/null >"$W/fake-input.log" 2>&1
status=$?
[ "$status" = 3 ] && grep -q absent "$W/fake-input.log" && pass "fake input is absent on sway" ||
  fail "the fake input sender did not say it is absent (status $status)"
# 8. The program end to end. A new editor, "hello" selected by a gesture (the primary selection holds it);
# no accessible text: the program reads the primary selection, and replaces by paste.
kill "${PIDS[-1]}" 2>/dev/null # the second sender
start_backend || { fail "the development backend did not start"; exit 1; }
start_program || { fail "the program did not start in the sway session"; exit 1; }
wait_for 10 "the program types through the virtual keyboard" log_has program.log \
  "keystrokes into Wayland-native applications through the compositor's virtual keyboard" ||
  fail "the program does not type through sway's virtual keyboard"
as_user wl-copy "the user's clipboard"
start wl-editor3.log env QT_QPA_PLATFORM=wayland "$EDITOR_TOOL" wl-editor3 "say hello there" hello
wait_for 30 "the third editor selected its word" log_has wl-editor3.log "SELECTED hello" || fail "the third editor did not start"
wait_for 20 "the X input focus is None" x_focus_is_none || fail "the X server still sees a focused window"
wait_for 10 "the clipboard holds the user's text" clipboard_is "the user's clipboard" || fail "wl-copy did not set the clipboard"
refine_and_click_first_variant wl-editor3.log \
  "the bound refine command refines the word selected in a Wayland-native editor with no accessible text" \
  "the variant clicked in the popup replaces the selection in the Wayland-native editor by Ctrl+V"
# By Ctrl+V (no accessible text to replace): the variant on the clipboard, then Ctrl, then the new text. And
# whatever the read took, the user's clipboard was back before the variant went there.
awk '/^CLIPBOARD Hello\.$/ { set = 1 } set && /^KEY 1000021$/ { ctrl = 1 } ctrl && /^TEXT say Hello\. there$/ { ok = 1 }
     END { exit !ok }' "$W/wl-editor3.log" || fail "the variant did not come by Ctrl+V after it was put on the clipboard"
[ "$(grep '^CLIPBOARD' "$W/wl-editor3.log" | grep -v '^CLIPBOARD $' | grep -B1 -x 'CLIPBOARD Hello.' | head -1)" = \
  "CLIPBOARD the user's clipboard" ] || fail "the user's clipboard was not back before the paste"
if wait_for 10 "the clipboard holds the variant" clipboard_is "Hello."; then
  pass "the pasted variant stays on the clipboard, as on X11"
else
  fail "the clipboard holds $(as_user wl-paste -n 2>&1) after the paste"
fi
[ "$FAILED" = 0 ] && echo "every check passed" || echo "$FAILED checks failed"
exit $((FAILED > 0))

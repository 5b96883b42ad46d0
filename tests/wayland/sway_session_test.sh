#!/bin/bash
# The program in a headless sway session (wlroots) with XWayland, as a user runs it there:
#   - Alt+T, typed through the compositor's own input, translates the word selected in an X11 (XWayland)
#     editor, as on Xorg;
#   - `quorvelle --translate` from a second process hands the request to the running copy, which
#     translates the word selected in the X11 editor;
#   - with a Wayland-native editor focused, the request (here from a key sway binds to the command, as a
#     user binds it) translates the words selected there by keys, read from the primary selection that sway
#     shares through data-control, with no copy keystroke (without data-control: the popup's one sentence
#     that this application cannot be read yet);
#   - the settings window shows the commands to bind, since sway binds no shortcut for the program.
# Usage: sway_session_test.sh BUILD_DIR   (run as root; see session.sh)
source "$(dirname "$0")/session.sh"
need_sway_tools

# Super+T runs the command, as a user binds it in sway's configuration.
write_sway_config "HEADLESS-1 resolution 1280x800" <<CONFIG
bindsym Mod4+t exec $PROGRAM --translate >>$W/bound-command.log 2>&1
CONFIG
start_sway || { fail "sway did not start"; exit 1; }
focused() { as_user swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("focused"):
        print(n.get("name") or ""); sys.exit()
    for c in n.get("nodes", []) + n.get("floating_nodes", []): walk(c)
walk(json.load(sys.stdin))'; }
is_focused() { [ "$(focused)" = "$1" ]; }
# One keyboard for the whole session, there before the program grabs its keys.
start_keyboard
key m0

start_backend || { fail "the development backend did not start"; exit 1; }
start_program || { fail "the program did not start in the sway session"; exit 1; }
pass "the program started in a Wayland session (XWayland), settings window shown for want of a tray"

# The settings window shows the commands to bind: sway binds nothing for the program.
if probe_shows "TEXT $PROGRAM --translate $PROGRAM --refine"; then
  pass "the settings window shows the commands to bind"
else
  fail "the settings window does not show the commands to bind"
  probe
fi

# 1. An X11 (XWayland) editor: Alt+T through the compositor's input reaches the program's X grab.
start x-editor.log env QT_QPA_PLATFORM=xcb "$EDITOR_TOOL" x-editor "hello there" hello
wait_for 30 "the X11 editor shows" is_focused x-editor || as_user swaymsg '[title="x-editor"] focus'
wait_for 30 "the X11 editor selected its word" log_has x-editor.log "SELECTED hello" || fail "the X11 editor did not start"
key_into x-editor.log m8 +56 +20 -20 -56 m0   # Alt+T
if wait_for 30 "the popup translates hello" popup_shows "привет"; then
  pass "Alt+T over the X11 editor's selection opens the translation popup"
else
  fail "Alt+T over the X11 editor's selection opened no translation"
fi
wait_for 10 "the backend logged the request" log_has backend.log "GET /lookup/hello" ||
  fail "the backend was not asked for hello"

# 2. `quorvelle --translate` from a second process, on a second X11 editor's word.
start x-editor2.log env QT_QPA_PLATFORM=xcb "$EDITOR_TOOL" x-editor2 "a small world" world
wait_for 30 "the second X11 editor shows" is_focused x-editor2 || as_user swaymsg '[title="x-editor2"] focus'
wait_for 30 "the second X11 editor selected its word" log_has x-editor2.log "SELECTED world" || fail "the second X11 editor did not start"
started=$(date +%s%N)
as_user "$PROGRAM" --translate >"$W/command.log" 2>&1
status=$?
ended=$(date +%s%N)
echo "  quorvelle --translate handed over in $(((ended - started) / 1000000)) ms (exit status $status)"
[ "$status" = 0 ] || fail "quorvelle --translate ended with status $status"
if wait_for 30 "the popup translates world" popup_shows "мир"; then
  pass "quorvelle --translate from a second process opens the popup on the X11 editor's selection"
else
  fail "quorvelle --translate opened no translation of the X11 editor's selection"
fi
copies=$(pgrep -c -x quorvelle)
[ "$copies" = 1 ] || fail "$copies copies of the program run in the session"

# 3. A Wayland-native editor: the X server sees no focus; the request reads the primary selection through
# data-control (without it: the plain sentence).
start wl-editor.log env QT_QPA_PLATFORM=wayland "$EDITOR_TOOL" wl-editor "hello wayland world" wayland
wait_for 30 "the Wayland editor shows" is_focused wl-editor || as_user swaymsg '[title="wl-editor"] focus'
wait_for 30 "the Wayland editor selected its word" log_has wl-editor.log "SELECTED wayland" || fail "the Wayland editor did not start"
grep -q "PLATFORM wayland" "$W/wl-editor.log" || fail "the editor is not Wayland-native"
wait_for 20 "the X input focus is None" x_focus_is_none || fail "the X server still sees a focused window"
# A selection made by keys, as a user makes it, which the editor publishes as its primary selection
# (sway's bridge then owns PRIMARY on the X side, where the X editor's "world" was before).
key_into wl-editor.log m1 +42 +107 -107 -42 m0   # Shift+End
wait_for 20 "the Wayland editor's selection grew" log_has wl-editor.log "SELECTION wayland world" ||
  fail "the Wayland editor's selection did not grow"
key_into wl-editor.log m64 +125 +20 -20 -125 m0   # Super+T: sway runs the command
if log_has program.log "their selections through the primary selection"; then
  if wait_for 30 "the popup translates the selected words" popup_shows "[ru] wayland world"; then
    pass "with a Wayland-native editor focused, the words selected there by keys are translated"
  else
    fail "with a Wayland-native editor focused, the words selected there were not translated"
    probe
  fi
  grep -q "^KEY 1000021$" "$W/wl-editor.log" && fail "a copy keystroke (Ctrl) reached the Wayland editor"
else
  if wait_for 30 "the popup says the application cannot be read" probe_shows "TEXT Quorvelle cannot read text in this Wayland application yet"; then
    pass "with a Wayland-native editor focused, the popup says in one sentence what works"
  else
    fail "with a Wayland-native editor focused, no popup said what works"
    probe
  fi
  grep -q "GET /lookup/wayland" "$W/backend.log" && fail "the Wayland editor's word was looked up"
fi
# The bound chord is sway's (only its Super reaches the editor), and no copy keystroke reached it.
grep -qE "^KEY (t|c)$" "$W/wl-editor.log" && fail "the bound chord or a copy keystroke reached the Wayland editor"
[ -e "$W/bound-command.log" ] || fail "sway did not run the bound command"
if command -v grim >/dev/null; then
  as_user grim "$RT/wayland-editor.png" && cp "$RT/wayland-editor.png" "$W/"
fi
# Alt+T there is the editor's: the X grab does not see it.
key m8 +56 +20 -20 -56 m0
[ "$FAILED" = 0 ] && echo "every check passed" || echo "$FAILED checks failed"
exit $((FAILED > 0))

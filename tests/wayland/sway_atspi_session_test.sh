#!/bin/bash
# The program reads and replaces a Wayland-native application's selection through the desktop's
# accessibility bus (AT-SPI), in a headless sway session with a session bus, the user's accessibility
# switch (org.a11y.Status IsEnabled) on:
#   - the request from the key sway binds to `quorvelle --translate` translates the word selected in a
#     Wayland-native Qt editor, with no copy keystroke, the user's clipboard kept;
#   - the key bound to `quorvelle --refine` refines it, and the variant clicked in the popup replaces it in
#     the editor through EditableText, with no keystroke;
#   - the program's accessibility backend replaces a selection made by keys there the same way, and names
#     the application whose window is active (a terminal by its role);
#   - the user's clipboard is the same throughout;
#   - a Qt editor started with the switch off exposes nothing: its selection is read by the copy keystroke
#     where the program's keystrokes reach Wayland-native applications, else the request gets the plain
#     sentence.
# Usage: sway_atspi_session_test.sh BUILD_DIR   (run as root; see session.sh)
source "$(dirname "$0")/session.sh"
need_sway_tools xdotool dbus-daemon busctl gnome-keyring-daemon /usr/libexec/at-spi-bus-launcher
ATSPI_TOOL="$BUILD/tests/wayland-atspi-text"

# The session bus, where the accessibility bus's launcher is found by D-Bus activation.
start_session_bus || { fail "the session bus did not start"; exit 1; }
# The user's accessibility switch, as a desktop's settings turn it on.
accessibility true || fail "the accessibility bus did not start"
# An unlocked keyring holding the user's Gemini key (refine asks for it; the development backend refines).
start_keyring || fail "the keyring with the Gemini key did not start"

write_sway_config "HEADLESS-1 resolution 1280x800" <<CONFIG
bindsym Mod4+t exec $PROGRAM --translate >>$W/bound-command.log 2>&1
bindsym Mod4+r exec $PROGRAM --refine >>$W/bound-command.log 2>&1
CONFIG
start_sway || { fail "sway did not start"; exit 1; }
start_keyboard
key m0

start_backend || { fail "the development backend did not start"; exit 1; }
start_program || { fail "the program did not start in the sway session"; exit 1; }

# A Wayland-native editor, "hello" selected, the user's own text on the clipboard.
start wl-editor.log env QT_QPA_PLATFORM=wayland EDITOR_CLIPBOARD="the user's clipboard" "$EDITOR_TOOL" wl-editor \
  "say hello there" hello
EDITOR_PID=${PIDS[-1]}
wait_for 30 "the Wayland editor selected its word" log_has wl-editor.log "SELECTED hello" || fail "the Wayland editor did not start"
grep -q "PLATFORM wayland" "$W/wl-editor.log" || fail "the editor is not Wayland-native"
wait_for 20 "the X input focus is None" x_focus_is_none || fail "the X server still sees a focused window"
wait_for 20 "the editor holds the user's clipboard" log_has wl-editor.log "CLIPBOARD the user's clipboard" ||
  fail "the editor did not set the clipboard"
clipboard_changes() { grep -c "^CLIPBOARD" "$W/wl-editor.log"; }
changes=$(clipboard_changes)

# 1. The bound command translates the selection read over the accessibility bus.
key_into wl-editor.log m64 +125 +20 -20 -125 m0   # Super+T: sway runs the command
if wait_for 30 "the popup translates hello" popup_shows "привет"; then
  pass "the bound command translates the Wayland-native editor's selection read over AT-SPI"
else
  fail "the bound command did not translate the Wayland-native editor's selection"
  probe
fi
wait_for 10 "the backend logged the request" log_has backend.log "GET /lookup/hello" ||
  fail "the backend was not asked for hello"
grep -qE "^KEY (t|c)$" "$W/wl-editor.log" && fail "the bound chord or a copy keystroke reached the Wayland editor"

# 2. The bound refine command, then a click on the first variant: replaced in place over the bus.
refine_and_click_first_variant wl-editor.log "the bound refine command refines the Wayland-native editor's selection" \
  "the variant clicked in the popup replaces the selection in the Wayland-native editor"

# 3. The program's accessibility backend replaces a selection made by keys through EditableText.
selections() { grep -c "^SELECTION" "$W/wl-editor.log"; }
more_selections_than() { [ "$(selections)" -gt "$1" ]; }
before=$(selections)
key_into wl-editor.log m1 +42 +102 -102 -42 m0   # Shift+Home: "say Hello." selected
wait_for 20 "the editor's selection changed" more_selections_than "$before" ||
  fail "the Wayland editor's selection did not change"
as_user "$ATSPI_TOOL" "Привет, мир!" >"$W/atspi-text.log" 2>&1
if wait_for 10 "the editor's text was replaced" log_has wl-editor.log "TEXT Привет, мир! there"; then
  pass "the selection is replaced in the Wayland-native editor through AT-SPI"
else
  fail "the selection was not replaced through AT-SPI ($(tr '\n' ' ' <"$W/atspi-text.log"))"
fi
# The bus names the application whose window is active (where the compositor does not, the keys it may
# take follow from it): the editor, no terminal.
if grep -qx "APPLICATION wayland-text-editor" "$W/atspi-text.log"; then
  pass "the accessibility bus names the focused application"
else
  fail "the accessibility bus named $(grep '^APPLICATION' "$W/atspi-text.log") for the focused editor"
fi
[ "$(clipboard_changes)" = "$changes" ] && pass "the user's clipboard is the same before and after" ||
  fail "the clipboard changed: $(grep '^CLIPBOARD' "$W/wl-editor.log" | tail -1)"
grep -qE "^KEY (c|v)$" "$W/wl-editor.log" && fail "a copy or paste keystroke reached the Wayland editor"

# 4. With the switch off, a Qt program started then exposes no text. Where the program's keystrokes reach
# Wayland-native applications (sway's virtual keyboard), the copy keystroke reads its selection, the
# clipboard put back as it was; where they do not, the popup says in one sentence what works.
kill "$EDITOR_PID"
accessibility false || fail "the accessibility switch could not be turned off"
start wl-editor2.log env QT_QPA_PLATFORM=wayland "$EDITOR_TOOL" wl-editor2 "hidden words" hidden
wait_for 30 "the second Wayland editor selected its word" log_has wl-editor2.log "SELECTED hidden" ||
  fail "the second Wayland editor did not start"
wait_for 20 "the X input focus is None" x_focus_is_none || fail "the X server still sees a focused window"
clipboard_before=$(as_user wl-paste -n 2>/dev/null)
key_into wl-editor2.log m64 +125 +20 -20 -125 m0   # Super+T
if log_has program.log "keystrokes into Wayland-native applications through"; then
  if wait_for 30 "the popup translates hidden" popup_shows "[ru] hidden"; then
    pass "an application that exposes no text has its selection read by the copy keystroke"
  else
    fail "the copy keystroke did not read the second editor's selection"
    probe
  fi
  [ "$(as_user wl-paste -n 2>/dev/null)" = "$clipboard_before" ] || fail "the clipboard was not put back after the copy"
else
  if wait_for 30 "the popup says the application cannot be read" probe_shows "TEXT Quorvelle cannot read text in this Wayland application yet"; then
    pass "an application that exposes no text gets the popup's one sentence of what works"
  else
    fail "an application that exposes no text got no sentence of what works"
    probe
  fi
  grep -q "GET /lookup/hidden" "$W/backend.log" && fail "the second editor's word was looked up"
fi
grep -qE "^KEY t$" "$W/wl-editor2.log" && fail "the bound chord reached the second editor"

# 5. A terminal on the bus (as VTE terminals and Konsole are) is named one: where the compositor names no
# application, its own copy and paste keys follow from that.
accessibility true || fail "the accessibility switch could not be turned on"
start wl-terminal.log env QT_QPA_PLATFORM=wayland EDITOR_ROLE=terminal "$EDITOR_TOOL" wl-terminal "a term here" term
wait_for 30 "the terminal-like editor selected its word" log_has wl-terminal.log "SELECTED term" ||
  fail "the terminal-like editor did not start"
names_a_terminal() {
  as_user "$ATSPI_TOOL" >"$W/atspi-terminal.log" 2>&1
  grep -qx "APPLICATION wayland-text-editor terminal" "$W/atspi-terminal.log"
}
if wait_for 20 "the bus names a terminal" names_a_terminal; then
  pass "the accessibility bus names the focused application a terminal by its role"
else
  fail "the accessibility bus did not name the terminal ($(tr '\n' ' ' <"$W/atspi-terminal.log"))"
fi
[ "$FAILED" = 0 ] && echo "every check passed" || echo "$FAILED checks failed"
exit $((FAILED > 0))

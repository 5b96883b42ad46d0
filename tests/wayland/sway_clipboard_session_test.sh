#!/bin/bash
# The program reads a Wayland-native application's selection through the compositor's data-control, in a
# headless sway session with no accessibility bus, the user's clipboard kept byte for byte:
#   - the data-control pasteboard against sway and wl-clipboard (tests/wayland-data-control-test: large and
#     binary contents, an owner that never answers, its own contents served, another client's copy);
#   - a word selected in a Wayland-native Qt editor by a selection gesture (Ctrl+Shift+Left, which publishes
#     the primary selection) is translated on the request from the key sway binds to `quorvelle --translate`,
#     with no copy keystroke;
#   - a second editor whose word was selected without a gesture (the primary selection still holds the
#     first editor's word, which is not taken again): where the program's keystrokes reach Wayland-native
#     applications, the copy keystroke reads it; where they do not, the popup says to select it again;
#   - the user's clipboard (text and a binary type) is the same before and after.
# Usage: sway_clipboard_session_test.sh BUILD_DIR   (run as root; see session.sh)
source "$(dirname "$0")/session.sh"
need_sway_tools xdotool wl-copy wl-paste sha256sum

write_sway_config "HEADLESS-1 resolution 1280x800" <<CONFIG
bindsym Mod4+t exec $PROGRAM --translate >>$W/bound-command.log 2>&1
CONFIG
start_sway || { fail "sway did not start"; exit 1; }
start_keyboard
key m0

# 0. The pasteboard itself (the test's own runtime folder: the compositor's socket by its full path).
if as_user env WAYLAND_DISPLAY="$RT/wayland-1" "$BUILD/tests/wayland-data-control-test" >"$W/data-control-test.log" 2>&1; then
  pass "the data-control pasteboard reads, serves and follows sway's clipboard ($(grep -c '^\[       OK' "$W/data-control-test.log") tests)"
else
  fail "the data-control pasteboard's tests failed"
  grep -E '^\[  FAILED|Failure|Expected|Which is|actual' "$W/data-control-test.log" | head -20
fi

start_backend || { fail "the development backend did not start"; exit 1; }
start_program || { fail "the program did not start in the sway session"; exit 1; }
wait_for 10 "the program uses data-control" log_has program.log "clipboard through data-control" ||
  fail "the program does not use sway's data-control"

# Every type on the clipboard with a digest of its bytes, as another client reads them.
clipboard_state() {
  local type
  as_user wl-paste --list-types | sort | while read -r type; do
    printf '%s %s\n' "$type" "$(as_user wl-paste --no-newline --type "$type" | sha256sum | cut -d' ' -f1)"
  done
}
lookups() { grep -c "GET /lookup/$1" "$W/backend.log"; }

# 1. A Wayland-native editor, "say " selected through the widget (no primary selection), the user's text
#    and a binary type on the clipboard; then "hello" selected with the keys, as a user selects it.
start wl-editor.log env QT_QPA_PLATFORM=wayland EDITOR_PRIMARY=no EDITOR_CLIPBOARD="the user's clipboard" \
  EDITOR_CLIPBOARD_BINARY=1 EDITOR_CLIPBOARD_AT=key "$EDITOR_TOOL" wl-editor "say hello" "say "
wait_for 30 "the Wayland editor selected its word" log_has wl-editor.log "SELECTED say " || fail "the Wayland editor did not start"
grep -q "PLATFORM wayland" "$W/wl-editor.log" || fail "the editor is not Wayland-native"
wait_for 20 "the X input focus is None" x_focus_is_none || fail "the X server still sees a focused window"
key_into wl-editor.log +107 -107                           # End: the cursor after "hello", nothing selected; the editor copies
wait_for 20 "the editor holds the user's clipboard" log_has wl-editor.log "CLIPBOARD the user's clipboard" ||
  fail "the editor did not set the clipboard"
has_binary_type() { as_user wl-paste --list-types | grep -qx application/x-editor-binary; }
wait_for 20 "the compositor has the user's clipboard" has_binary_type || fail "the user's clipboard lacks its binary type"
before=$(clipboard_state)
clipboard_changes=$(grep -c "^CLIPBOARD" "$W/wl-editor.log")
key_into wl-editor.log m5 +29 +42 +105 -105 -42 -29 m0     # Ctrl+Shift+Left: "hello" selected
wait_for 20 "the editor selected hello" log_has wl-editor.log "SELECTION hello" ||
  fail "Ctrl+Shift+Left selected nothing"
[ "$(as_user wl-paste --primary --no-newline)" = hello ] || fail "the selection gesture did not publish the primary selection"

key_into wl-editor.log m64 +125 +20 -20 -125 m0   # Super+T: sway runs the command
if wait_for 30 "the popup translates hello" popup_shows "привет"; then
  pass "a word selected by keys in a Wayland-native editor is translated from the primary selection"
else
  fail "the word selected in the Wayland-native editor was not translated"
  probe
fi
wait_for 10 "the backend logged the request" log_has backend.log "GET /lookup/hello" ||
  fail "the backend was not asked for hello"
[ "$(grep -c "^CLIPBOARD" "$W/wl-editor.log")" = "$clipboard_changes" ] ||
  fail "the clipboard changed on a read from the primary selection (a copy keystroke?)"

# 2. A second editor whose word was selected through the widget: the primary selection still holds
#    "hello", which has not changed since the last request and is not taken for this editor's selection.
start wl-editor2.log env QT_QPA_PLATFORM=wayland EDITOR_PRIMARY=no "$EDITOR_TOOL" wl-editor2 "a small world" world
wait_for 30 "the second editor selected its word" log_has wl-editor2.log "SELECTED world" ||
  fail "the second Wayland editor did not start"
key_into wl-editor2.log m64 +125 +20 -20 -125 m0   # Super+T
if log_has program.log "keystrokes into Wayland-native applications through"; then
  if wait_for 30 "the popup translates world" popup_shows "мир"; then
    pass "a selection made without a gesture is read by the copy keystroke"
  else
    fail "the copy keystroke did not read the second editor's selection"
    probe
  fi
else
  if wait_for 30 "the popup says to select again" probe_shows "TEXT Quorvelle found no new selection in this Wayland application"; then
    pass "with no keystroke into Wayland-native applications, the popup says to select the text again"
  else
    fail "the popup did not say what to do"
    probe
  fi
  grep -q "GET /lookup/world" "$W/backend.log" && fail "the second editor's word was looked up"
fi
[ "$(lookups hello)" = 1 ] || fail "the primary selection left from the first editor was taken again"

after=$(clipboard_state)
if [ "$after" = "$before" ]; then
  pass "the user's clipboard (text and binary) is the same byte for byte after the requests"
else
  fail "the clipboard changed: before [$before] after [$after]"
fi
[ "$FAILED" = 0 ] && echo "every check passed" || echo "$FAILED checks failed"
exit $((FAILED > 0))

#!/bin/bash
# The popup in a headless sway session (wlroots) while a Wayland-native editor has the keyboard, where
# the X server neither sees the pointer nor any press:
#   - the popup opens at the pointer, which the compositor tells (a layer-shell surface mapped for a
#     moment), not where X last saw it: its X geometry is where the placement puts it for that pointer;
#   - the popup shows on the output (a screenshot of its place differs from one without it);
#   - the editor keeps the focus and the keyboard: Escape and the keys typed reach it and close nothing;
#   - a click inside the popup leaves it open; a click or a wheel turn on the editor closes it; a second
#     request moves the open popup to the pointer;
#   - a screen added while the program runs (`swaymsg create_output`): a request with the pointer there
#     opens the popup at the pointer on it; one added while the popup shows closes it on a click there.
# Usage: sway_popup_session_test.sh BUILD_DIR   (run as root; see session.sh)
source "$(dirname "$0")/session.sh"
need_sway_tools

write_sway_config "HEADLESS-1 resolution 1280x800 position 0 0" \
  "HEADLESS-2 resolution 1024x768 position 1280 0" \
  "HEADLESS-3 resolution 800x600 position 2304 0" <<CONFIG
bindsym Mod4+t exec $PROGRAM --translate
CONFIG
start_sway || { fail "sway did not start"; exit 1; }

start_input

start_backend || { fail "the development backend did not start"; exit 1; }
start_program || { fail "the program did not start in the sway session"; exit 1; }
grep -q "no layer-shell" "$W/program.log" && fail "the program found no layer-shell in sway"

# The Wayland-native editor, tiled beside the program's settings window (an X window).
start wl-editor.log env QT_QPA_PLATFORM=wayland "$EDITOR_TOOL" wl-editor "hello wayland world" wayland
wait_for 30 "the Wayland editor shows" is_focused wl-editor || as_user swaymsg '[title="wl-editor"] focus'
wait_for 30 "the Wayland editor selected its word" log_has wl-editor.log "SELECTED wayland" || fail "the Wayland editor did not start"
grep -q "PLATFORM wayland" "$W/wl-editor.log" || fail "the editor is not Wayland-native"
read -r _ EX EY EW EH <<<"$(window wl-editor)"
read -r _ SX SY SW SH <<<"$(window "Quorvelle Settings")"
echo "  editor at $EX,$EY ${EW}x$EH; settings window at $SX,$SY ${SW}x$SH"

# X sees the pointer last over the settings window; then it goes over the editor, where X sees nothing.
mouse move $((SX + SW / 2)) $((SY + 40))
wait_for 10 "X sees the pointer over the settings window" \
  bash -c "$(declare -f as_user); SESSION_ENV=(${SESSION_ENV[*]@Q}); SESSION_UID=$SESSION_UID; as_user xdotool getmouselocation | grep -q 'x:$((SX + SW / 2)) '"
# Near the editor's left edge: a panel placed before its content has its size (a loaded machine: the
# pointer's answer first) is wider for a moment and must not meet the output's right edge either.
PX=$((EX + 10))
PY=$((EY + 200))
mouse move $PX $PY
XPOINTER=$(as_user xdotool getmouselocation 2>/dev/null | cut -d' ' -f1-2)

# Super+T: sway runs `quorvelle --translate`, which hands the request to the running program; done once the
# program has located the pointer for it. (A loaded machine starts that command late: a popup still open
# from the request before is no sign of this one, which would otherwise come after the test's next step.)
located() { grep -c "the pointer is at" "$W/program.log" || true; }
located_more_than() { [ "$(located)" -gt "$1" ]; }
request() {
  local before
  before=$(located)
  key_into wl-editor.log m64 +125 +20 -20 -125 m0 || return 1
  wait_for 30 "the program locates the pointer for the request" located_more_than "$before"
}
show_popup() {
  request && wait_for 30 "the popup shows" popup_visible
}
FOCUS_OUTS_BEFORE=$(grep -c "^FOCUS out" "$W/wl-editor.log")
as_user grim -g "$((PX - 20)),$((PY + 24)) 120x40" -t ppm "$RT/before.ppm" 2>/dev/null

# 1. At the pointer the compositor told, not X's.
if show_popup; then
  read -r POPUP_ID GX GY GW GH <<<"$(popup_window)"
  # The placement: the top-left corner 20 left of and 24 below the pointer, 8 inside the output.
  WANT_X=$((PX - 20))
  WANT_Y=$((PY + 24))
  [ $((WANT_X + GW + 8)) -gt 1280 ] && WANT_X=$((1280 - GW - 8))
  [ $((WANT_Y + GH + 8)) -gt 800 ] && WANT_Y=$((PY - 24 - GH))
  eval "$(as_user xdotool getwindowgeometry --shell "$POPUP_ID")"
  echo "  pointer at $PX,$PY (X last saw it at $XPOINTER); popup at $X,$Y ${WIDTH}x$HEIGHT (probe: $GX,$GY)"
  if [ "$X" = "$WANT_X" ] && [ "$Y" = "$WANT_Y" ]; then
    pass "the popup opens at the pointer over the Wayland-native editor"
  else
    fail "the popup is at $X,$Y, not at $WANT_X,$WANT_Y for the pointer at $PX,$PY"
  fi
  grep -o "the pointer is at .*" "$W/program.log" | tail -1 | sed 's/^/  /'
else
  fail "no popup showed"
fi
# On the output: its place looks different with it.
if as_user grim -g "$((PX - 20)),$((PY + 24)) 120x40" -t ppm "$RT/after.ppm" 2>/dev/null; then
  cp "$RT/after.ppm" "$W/popup.ppm"
  if cmp -s "$RT/before.ppm" "$RT/after.ppm"; then
    fail "the output shows nothing new where the popup is"
  else
    pass "the popup shows on the output"
  fi
fi

# 2. A click inside the popup (on its text) leaves it open.
mouse move $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
mouse click
if wait_for 1 "the popup closes" popup_hidden; then
  fail "a click inside the popup closed it"
else
  pass "a click inside the popup leaves it open"
fi

# 3. The editor keeps the keyboard: Escape and the keys typed go to it, and close nothing.
key +1 -1
key +37 -37   # k
wait_for 10 "the editor gets the k" log_has wl-editor.log "KEY k" && pass "the editor keeps the keyboard while the popup shows" ||
  fail "the keys typed did not reach the editor"
grep -qP "^KEY \x1b$" "$W/wl-editor.log" || fail "Escape did not reach the editor"
popup_visible && pass "keys that go to the editor leave the popup open" || fail "a key for the editor closed the popup"
is_focused wl-editor && pass "the editor is still the focused window" || fail "the editor is no longer the focused window"
[ "$(grep -c "^FOCUS out" "$W/wl-editor.log")" = "$FOCUS_OUTS_BEFORE" ] ||
  fail "the editor lost the keyboard focus while the popup showed"

# A hand on a mouse is never quite still: the pointer moves a pixel before it presses. (sway gives the
# pointer to a surface mapped under it only when it moves: without that, a press right after a request
# that showed the popup anew, with the pointer at rest, may go to the window below.)
nudge() { mouse move "$1" "$2"; mouse move $(($1 + 1)) "$2"; }
# The program's click catcher (a layer-shell surface over every output but the popup): whether its
# surfaces are in place on $1 outputs, and whether the pointer is over one of them. A press that reaches the
# catcher closes the popup; one made before it is in place goes to the window below.
catcher_covers() { as_user python3 -c '
import json, socket, sys
s = socket.socket(socket.AF_UNIX); s.settimeout(5); s.connect(sys.argv[1]); d = b""
while (c := s.recv(65536)): d += c
c = json.loads(d).get("catcher") or {}
sys.exit(0 if c.get("covering") and c.get("outputs") == int(sys.argv[2]) else 1)' "$PROBE" "$1"; }
catcher_has_pointer() { as_user python3 -c '
import json, socket, sys
s = socket.socket(socket.AF_UNIX); s.settimeout(5); s.connect(sys.argv[1]); d = b""
while (c := s.recv(65536)): d += c
sys.exit(0 if (json.loads(d).get("catcher") or {}).get("pointer") else 1)' "$PROBE"; }

# 4. A second request while the popup shows moves it to the pointer (which rests on the catcher); a
# click on the editor closes it.
mouse move $PX $PY
show_popup || fail "no popup showed again"
mouse move $((PX + 300)) $((PY - 100))
request || fail "the program did not take the second request"
# Placed for its own width (the second popup may be another one: with no selection left, quick translate).
popup_moved() {
  local x y w want_x
  read -r _ x y w _ <<<"$(popup_window)"
  want_x=$((PX + 300 - 20))
  [ $((want_x + w + 8)) -gt 1280 ] && want_x=$((1280 - 8 - w))
  [ "$x" = "$want_x" ] && [ "$y" = "$((PY - 100 + 24))" ]
}
wait_for 10 "the popup moves to the pointer" popup_moved && pass "a second request moves the open popup to the pointer" ||
  fail "a second request did not move the popup to the pointer (it is at $(popup_window))"
nudge $((PX + 300)) $((PY - 100))
wait_for 10 "the pointer over the click catcher" catcher_has_pointer ||
  fail "the click catcher does not have the pointer that rests outside the popup"
mouse click
wait_for 10 "the popup closes" popup_hidden && pass "a click on the editor closes the popup" ||
  fail "a click on the editor did not close the popup"

# 5. A wheel turn on the editor closes it.
mouse move $PX $PY
show_popup || fail "no popup showed again"
mouse move $((PX + 300)) $((PY - 100))
nudge $((PX + 300)) $((PY - 100))
wait_for 10 "the pointer over the click catcher" catcher_has_pointer ||
  fail "the click catcher does not have the pointer that rests outside the popup"
mouse wheel
wait_for 10 "the popup closes" popup_hidden && pass "a wheel turn on the editor closes the popup" ||
  fail "a wheel turn on the editor did not close the popup"

# 6. A second output added while the program runs: the popup opens at the pointer on it.
output_count() { as_user swaymsg -t get_outputs | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))'; }
as_user swaymsg -q create_output || fail "sway did not create an output"
wait_for 10 "sway has two outputs" bash -c "[ \"\$($(declare -f as_user output_count); SESSION_ENV=(${SESSION_ENV[*]@Q}); SESSION_UID=$SESSION_UID; output_count)\" = 2 ]" ||
  fail "sway did not add the second output"
# On it, away from its edges; the editor there takes no request of its own: sway runs the command.
PX=$((1280 + 300))
PY=300
mouse move $PX $PY
# X sees the new screen too (the popup is an X window): its root grows to both outputs.
wait_for 10 "X sees both outputs" bash -c "$(declare -f as_user); SESSION_ENV=(${SESSION_ENV[*]@Q}); SESSION_UID=$SESSION_UID; as_user xdpyinfo | grep -q 'dimensions: *2304x'"
popup_on_new_output() {
  local x y
  read -r _ x y _ _ <<<"$(popup_window)"
  [ "$x" = "$((PX - 20))" ] && [ "$y" = "$((PY + 24))" ]
}
key m64 +125 +20 -20 -125 m0
if wait_for 30 "the popup opens at the pointer on the new output" popup_on_new_output; then
  pass "a screen added after start: the popup opens at the pointer on it"
else
  fail "on the output added after start the popup is at $(popup_window), not at $((PX - 20)),$((PY + 24))"
  grep -E "pointer|output" "$W/program.log" | tail -5 | sed 's/^/  /'
fi

# 7. A third output added while the popup shows: a click there closes the popup, as anywhere else.
popup_visible || fail "the popup is not open before the third output comes"
as_user swaymsg -q create_output || fail "sway did not create a third output"
wait_for 10 "sway has three outputs" bash -c "[ \"\$($(declare -f as_user output_count); SESSION_ENV=(${SESSION_ENV[*]@Q}); SESSION_UID=$SESSION_UID; output_count)\" = 3 ]" ||
  fail "sway did not add the third output"
wait_for 10 "the click catcher on the three outputs" catcher_covers 3 ||
  fail "the click catcher did not cover the output added while the popup showed"
mouse move $((2304 + 200)) 200
wait_for 10 "the pointer over the click catcher" catcher_has_pointer ||
  fail "the click catcher does not have the pointer on the output added while the popup showed"
mouse click
wait_for 10 "the popup closes" popup_hidden && pass "a click on a screen added while the popup shows closes it" ||
  fail "a click on the screen added while the popup showed did not close it"

[ "$FAILED" = 0 ] && echo "every check passed" || echo "$FAILED checks failed"
exit $((FAILED > 0))

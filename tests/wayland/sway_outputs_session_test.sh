#!/bin/bash
# The popup on the output of the pointer, in a headless sway session with two outputs from the start and a
# third added while the program runs, while a Wayland-native editor on the first output has the keyboard:
# with the pointer at rest on the second output, and then on the third, each request opens the popup at the
# pointer there (sway 1.10 left the program's overlay, mapped under a resting pointer, unentered: the
# popup opened in the middle of the first output).
# Usage: sway_outputs_session_test.sh BUILD_DIR   (run as root; see session.sh)
source "$(dirname "$0")/session.sh"
need_sway_tools xdpyinfo

write_sway_config "HEADLESS-1 resolution 1280x800 position 0 0" \
  "HEADLESS-2 resolution 1024x768 position 1280 0" \
  "HEADLESS-3 resolution 800x600 position 2304 0" <<CONFIG
bindsym Mod4+t exec $PROGRAM --translate
CONFIG
SWAY_OUTPUTS=2
start_sway || { fail "sway did not start"; exit 1; }
echo "  $(sway --version)"
start_input
start_backend || { fail "the development backend did not start"; exit 1; }
start_program || { fail "the program did not start in the sway session"; exit 1; }

# The Wayland-native editor on the first output, where the program's settings window is too.
as_user swaymsg -q focus output HEADLESS-1
start wl-editor.log env QT_QPA_PLATFORM=wayland "$EDITOR_TOOL" wl-editor "hello wayland world" wayland
wait_for 30 "the Wayland editor shows" is_focused wl-editor || as_user swaymsg '[title="wl-editor"] focus'
wait_for 30 "the Wayland editor selected its word" log_has wl-editor.log "SELECTED wayland" ||
  fail "the Wayland editor did not start"

# The program has looked for the pointer: found it, or not before its deadline.
located() { grep -cE "the pointer is at|no pointer entered the overlay" "$W/program.log" || true; }
located_more_than() { [ "$(located)" -gt "$1" ]; }
# The popup's top-left corner lies 20 left of and 24 below the pointer (the outputs' edges are far).
popup_at_pointer() {
  local x y
  read -r _ x y _ _ <<<"$(popup_window)"
  [ "$x" = "$((PX - 20))" ] && [ "$y" = "$((PY + 24))" ]
}
# requests_at OUTPUT N: N requests with the pointer at rest at PX,PY, each closed by a click beside it.
requests_at() {
  local output=$1 n=$2 i before at=0
  for ((i = 1; i <= n; i++)); do
    mouse move $PX $PY
    before=$(located)
    key_into wl-editor.log m64 +125 +20 -20 -125 m0 || return 1
    wait_for 30 "the program locates the pointer" located_more_than "$before" &&
      wait_for 30 "the popup shows" popup_visible || { fail "no popup showed for request $i on $output"; continue; }
    if wait_for 5 "the popup is at the pointer" popup_at_pointer; then
      at=$((at + 1))
    else
      echo "  request $i on $output: the popup is at $(popup_window), the pointer at $PX,$PY"
      grep -E "the pointer|overlay" "$W/program.log" | tail -2 | sed 's/^/    /'
    fi
    # A hand on a mouse is never quite still: it moves a pixel, and clicks beside the popup.
    mouse move $((PX + 1)) $((PY - 100))
    mouse move $((PX)) $((PY - 100))
    mouse click
    wait_for 10 "the popup closes" popup_hidden || fail "a click beside the popup on $output did not close it"
  done
  [ "$at" = "$n" ] && pass "$n of $n requests on $output open the popup at the pointer" ||
    fail "$at of $n requests on $output open the popup at the pointer"
}

# 1. The second output, there from the start.
PX=$((1280 + 300))
PY=300
requests_at "the second output" 3

# 2. A third output added while the program runs.
output_count() { as_user swaymsg -t get_outputs | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))'; }
has_three_outputs() { [ "$(output_count)" = 3 ]; }
as_user swaymsg -q create_output || fail "sway did not create an output"
wait_for 10 "sway has three outputs" has_three_outputs || fail "sway did not add the third output"
x_root_spans_three() { as_user xdpyinfo | grep -q 'dimensions: *3104x'; }
wait_for 10 "X sees the three outputs" x_root_spans_three || fail "X does not see the third output"
PX=$((2304 + 300))
PY=300
requests_at "the output added after start" 3
[ "$FAILED" = 0 ] && echo "every check passed" || echo "$FAILED checks failed"
exit $((FAILED > 0))

#!/bin/bash
# Terminals that the program knows by what they are, not by their names, in a headless sway session with the
# accessibility bus off (sway's default): Konsole (Wayland-native), and foot started under an application id
# of its own ("dropdown", as a scratchpad terminal is), each running a command. With nothing selected there
# anew (the first request after start, quick translate, refine) no copy key goes to the terminal: Konsole
# passes its Ctrl+Shift+C on to the command as Ctrl+C while nothing is selected, and an unknown id would
# get Ctrl+C itself; the popup says to select the text again. A word selected with the mouse is read from the
# primary selection, refine right after on the same words sends no copy key either, and the variant chosen
# for a new selection goes in by the terminal's own paste key. The command is never interrupted and gets
# no ^C or ^V. In the same session an ordinary Wayland-native editor, not on the bus, is still read by its
# copy key and its selection replaced in place by Ctrl+V.
# sway's IPC names the process behind the focused view; a process holding a pseudo-terminal's master side is
# a terminal.
# Usage: sway_any_terminal_session_test.sh BUILD_DIR   (run as root; see session.sh)
source "$(dirname "$0")/session.sh"
need_sway_tools foot konsole wl-paste wl-copy pgrep dbus-daemon busctl gnome-keyring-daemon

start_session_bus || { fail "the session bus did not start"; exit 1; }
start_keyring || fail "the keyring with the Gemini key did not start"
write_sway_config "HEADLESS-1 resolution 1280x800 position 0 0" <<CONFIG
bindsym Mod4+t exec $PROGRAM --translate
bindsym Mod4+r exec $PROGRAM --refine
CONFIG
start_sway || { fail "sway did not start"; exit 1; }
start_input
start_backend || { fail "the development backend did not start"; exit 1; }
start_program || { fail "the program did not start in the sway session"; exit 1; }
# Every change of the primary selection, between the steps' marks, for a look when a check fails.
setpriv --reuid="$SESSION_UID" --regid="$SESSION_UID" --clear-groups env -i "${SESSION_ENV[@]}" \
  wl-paste --primary --watch sh -c 'printf "primary set: %s\n" "$(head -c 40)"' >>"$W/primary.log" 2>&1 &
PIDS+=($!)
mark() { echo "---- $*" >>"$W/primary.log"; }

ask() {
  case $1 in
    translate) key m64 +125 +20 -20 -125 m0 ;; # Super+T: sway runs quorvelle --translate
    refine) key m64 +125 +19 -19 -125 m0 ;;    # Super+R
  esac
}
primary_is() { [ "$(as_user wl-paste -p -n 2>/dev/null)" = "$1" ]; }
says_select_again() { probe_shows "Select the text again"; }
# Both clicks from the virtual pointer at once, where sway's cursor is.
double_click() {
  local answer step
  for step in click click; do
    echo "$step" >&"${MOUSE[1]}"
    read -r -t 10 answer <&"${MOUSE[0]}"
    [ "$answer" = ok ] || { fail "the virtual pointer did not click"; return 1; }
  done
}
# A click low in the terminal closes the popup the last request left.
close_popup() {
  popup_hidden && return
  mouse move $((TX + TW / 2)) $((TY + TH - 40))
  mouse click
  wait_for 10 "the popup closes" popup_hidden || fail "a click on the terminal did not close the popup"
}
# A double click on a "hello" of the terminal's upper rows.
select_hello() {
  close_popup
  as_user wl-copy --primary "nothing yet" 2>>"$W/wl-copy.log"
  wait_for 5 "PRIMARY was reset" primary_is "nothing yet"
  mouse move $((TX + 20)) $((TY + TH / 3))
  mark "a double click on hello"
  double_click && wait_for 10 "the terminal selected hello" primary_is hello
}
# offered_again_since STEP: the terminal set the primary selection again after the mark of STEP. Konsole
# offers a word it selected on the double click's press and again on its release, which a busy machine
# delivers late, after the request that followed it; that offer is new, and the program rightly takes it.
offered_again_since() {
  awk -v mark="---- $1" '$0 == mark { seen = 1; offers = 0; next } seen && /^primary set: ./ { offers++ }
    END { exit !(offers > 0) }' "$W/primary.log"
}
refined_hello() { popup_shows "Could you take a look: Hello."; }
select_again_or_offered() { says_select_again || { [ -n "$1" ] && offered_again_since "$1" && refined_hello; }; }
# request_says_select_again WHAT translate|refine [STEP]: the request over the terminal, nothing new selected
# there; with STEP, the terminal's own offer of the same words again after STEP may stand for a new selection.
request_says_select_again() {
  local what=$1 after=${3:-}
  close_popup
  mark "$what ($2)"
  ask "$2"
  if wait_for 30 "the popup shows" popup_visible &&
    wait_for 10 "the popup says to select again" select_again_or_offered "$after"; then
    if says_select_again; then
      pass "$what over $NAME says to select the text again"
    else
      pass "$what over $NAME: the terminal offered its selection again after the last step, and it was refined"
    fi
  else
    fail "the popup over $NAME did not say to select the text again for $what"
    probe
  fi
  command_lives "$what over $NAME"
}
# sleep_lives, and status 1 once the command has ended: the steps after it would find no terminal.
command_lives() {
  sleep_lives "$1"
  kill -0 "$SLEEP_PID" 2>/dev/null
}

# terminal_case NAME KIND: the requests over a terminal running a command (start_terminal KIND).
terminal_case() {
  NAME=$1
  rm -f "$W/sleep.status" "$W/pending" "$W/typed"
  start_terminal "$2" || { fail "the command in $NAME did not start"; return 1; }
  local app_id
  app_id=$([ "$2" = konsole ] && echo org.kde.konsole || echo dropdown)
  wait_for 30 "$NAME has the focus" is_focused "$app_id" || fail "$NAME took no focus"
  read -r _ TX TY TW TH <<<"$(window "$app_id")"
  echo "  $NAME ($app_id) at $TX,$TY ${TW}x$TH"
  mouse move $((TX + TW / 2)) $((TY + TH / 2))

  # 1. Nothing selected anew: the first request over it, then quick translate again, then refine.
  request_says_select_again "a request with nothing selected" translate &&
    request_says_select_again "quick translate" translate &&
    request_says_select_again "refine with nothing selected" refine || { end_case; return 1; }

  # 2. A word selected with the mouse is read from the primary selection; refine right after on the same
  #    words (not selected anew) sends no copy key.
  if select_hello; then
    mark "translate the word selected"
    ask translate
    wait_for 30 "the popup translates hello" popup_shows "привет" &&
      pass "the word selected in $NAME is translated" || fail "the popup did not translate the word selected in $NAME"
    command_lives "a request over a selection in $NAME" &&
      request_says_select_again "refine right after on the same words" refine \
        "translate the word selected" || { end_case; return 1; }
  else
    fail "the double click in $NAME selected no hello ($(as_user wl-paste -p -n 2>/dev/null))"
  fi

  # 3. Selected anew and refined: the variant chosen goes in by the terminal's paste key, Ctrl+Shift+V.
  if select_hello; then
    ask refine
    if wait_for 30 "the popup shows the refined variants" popup_shows "Could you take a look: Hello."; then
      local at
      if at=$(first_variant); then
        as_user xdotool mousemove $at click 1
        wait_for 10 "the popup closes" popup_hidden || fail "the popup stayed open after the variant was chosen"
      else
        fail "the probe shows no variant row"
      fi
      sleep_lives "a variant chosen for $NAME"
    else
      fail "refine over the word selected in $NAME showed no variants"
      probe
    fi
  else
    fail "the double click in $NAME selected no hello the second time"
  fi
  # What reached the command meanwhile: no ^C, no ^V, and the variant by the terminal's own paste key.
  end_terminal_command
  if grep -qF "Hello." "$W/pending" 2>/dev/null; then
    pass "the variant reached $NAME's command by its paste key"
  else
    fail "the variant did not reach $NAME's command"
  fi
  end_case
}
end_case() {
  kill "$TERMINAL_PID" 2>/dev/null
  wait_for 10 "$NAME has ended" test ! -e "/proc/$TERMINAL_PID"
}

terminal_case Konsole konsole
grep -q "the focused view's process is asked of sway's IPC" "$W/program.log" ||
  fail "the program did not ask sway which process has the focus"
terminal_case "foot --app-id=dropdown" dropdown

# 4. An ordinary Wayland-native editor, not on the bus, "hello" selected without a selection gesture (the
#    primary selection does not have it): read by its copy key, Ctrl+C, and the variant chosen replaces it
#    there by Ctrl+V.
start wl-editor.log env QT_QPA_PLATFORM=wayland EDITOR_PRIMARY=no "$EDITOR_TOOL" wl-editor "say hello there" hello
wait_for 30 "the editor selected its word" log_has wl-editor.log "SELECTED hello" || fail "the editor did not start"
key_into wl-editor.log m64 +125 +19 -19 -125 m0 # Super+R
if wait_for 30 "the popup shows the refined variants" popup_shows "Could you take a look: Hello."; then
  pass "refine over an ordinary Wayland-native editor reads its selection by its copy key"
  if at=$(first_variant); then
    as_user xdotool mousemove $at click 1
    if wait_for 10 "the editor's text was replaced" log_has wl-editor.log "TEXT say Hello. there"; then
      pass "the variant chosen replaces the editor's selection in place"
    else
      fail "the variant chosen did not replace the editor's selection"
    fi
  else
    fail "the probe shows no variant row over the editor"
  fi
else
  fail "refine over an ordinary Wayland-native editor showed no variants"
  probe
fi
[ "$FAILED" = 0 ] && echo "every check passed" || echo "$FAILED checks failed"
exit $((FAILED > 0))

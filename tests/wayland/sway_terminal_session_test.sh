#!/bin/bash
# The program over a Wayland-native terminal (foot) running a command, in a headless sway session: a
# keystroke must never interrupt the command or type into it by accident.
#   - a request with nothing selected (the first after start: what the primary selection holds is nobody's)
#     sends no copy key (a terminal gets none without a selection known there): the popup says to select
#     the text again, and the command lives on;
#   - a selection made in foot with the mouse is read from the primary selection;
#   - a refine right after on the same words (the primary selection has not changed since) sends no copy
#     key either, the command still living;
#   - for words selected anew, the variant chosen goes into the terminal by foot's Ctrl+Shift+V: no ^V, and
#     the command gets the variant;
#   - GNOME's Console running a command, nothing selected there, gets no copy key (it passes Ctrl+Shift+C on
#     to the command as Ctrl+C while nothing is selected); a word selected there with the mouse is read from
#     the primary selection, and the variant chosen goes in by Console's Ctrl+Shift+V, with no ^V.
# sway tells which application is active (its foreign toplevel list): foot's application id names its keys.
# Usage: sway_terminal_session_test.sh BUILD_DIR   (run as root; see session.sh)
source "$(dirname "$0")/session.sh"
need_sway_tools foot kgx wl-paste pgrep dbus-daemon busctl gnome-keyring-daemon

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

# foot, running a command that waits: what it does when its sleep ends tells how it ended (130: an
# interrupt). After that it keeps every byte that reached the terminal, while it slept or later, as it comes
# (^V is a byte like another: no "literal next"), so that the test can wait for a paste that is still on its
# way instead of pressing Return after it.
cat >"$W/command.sh" <<'COMMAND'
stty -iexten
for i in 1 2 3 4 5 6 7 8; do echo hello; done
sleep 1000
echo "sleep ended: $?" >"$1/sleep.status"
stty -icanon -echo min 1 time 0
exec cat >"$1/typed"
COMMAND
start foot.log foot --title=term sh "$W/command.sh" "$W"
FOOT_PID=${PIDS[-1]}
wait_for 30 "foot shows" is_focused term || as_user swaymsg '[title="term"] focus'
wait_for 10 "the command sleeps" pgrep -x sleep || fail "the command in foot did not start"
SLEEP_PID=$(pgrep -x sleep)
read -r _ FX FY FW FH <<<"$(window term)"
echo "  foot at $FX,$FY ${FW}x$FH"
primary_is() { [ "$(as_user wl-paste -p -n 2>/dev/null)" = "$1" ]; }
mouse move $((FX + 40)) $((FY + 100))

# 1. Nothing selected anew: no copy key goes to foot.
says_select_again() { probe_shows "Select the text again"; }
key m64 +125 +20 -20 -125 m0 # Super+T: sway runs quorvelle --translate
wait_for 30 "the popup shows" popup_visible || fail "no popup showed for quick translate over foot"
wait_for 5 "the popup says to select again" says_select_again ||
  fail "the popup over foot with nothing selected did not say to select the text again"
sleep_lives "a request with nothing selected"
grep -q "the compositor does not tell which application" "$W/program.log" &&
  fail "the program did not learn from sway that foot has the focus"
mouse click # on foot: the popup closes
wait_for 10 "the popup closes" popup_hidden || fail "a click on foot did not close the popup"

# 2. A word selected with the mouse (a double click on "hello"), read from the primary selection.
select_in_foot() {
  mouse move $((FX + 12)) $((FY + 30))
  mouse click
  mouse click
  wait_for 10 "foot selected hello" primary_is hello
}
select_in_foot || fail "the double click in foot selected no hello"
key m64 +125 +20 -20 -125 m0
wait_for 30 "the popup translates hello" popup_shows "привет" && pass "the word selected in foot is translated" ||
  fail "the popup did not translate the word selected in foot"
sleep_lives "a request over a selection in foot"

# 3. Refine the same words: not selected anew, and no copy key goes to foot.
key m64 +125 +19 -19 -125 m0 # Super+R
wait_for 30 "the popup says to select again" says_select_again &&
  pass "refine right after on the same words sends foot no copy key and says to select again" ||
  fail "refine right after over foot did not say to select the text again"
sleep_lives "a refine right after on the same words"

# 4. Selected anew and refined: the variant chosen goes into the terminal by its own paste key.
mouse move $((FX + 40)) $((FY + 300))
mouse click # on foot, away from the popup: it closes
wait_for 10 "the popup closes" popup_hidden || fail "a click on foot did not close the popup"
as_user wl-copy --primary "nothing yet" 2>>"$W/wl-copy.log"
wait_for 5 "PRIMARY was reset" primary_is "nothing yet"
select_in_foot || fail "the double click in foot selected no hello the second time"
key m64 +125 +19 -19 -125 m0 # Super+R
wait_for 30 "the popup shows the refined variants" popup_shows "Could you take a look: Hello." ||
  fail "refine over foot's new selection showed no variants"
# choose_variant WHAT: clicks the popup's first variant; the command in the terminal lives on.
choose_variant() {
  local at
  at=$(first_variant) || { fail "the probe shows no variant row"; return 1; }
  as_user xdotool mousemove $at click 1
  wait_for 10 "the popup closes" popup_hidden || fail "the popup stayed open after the variant was chosen"
  sleep_lives "$1"
}
if choose_variant "a variant chosen"; then
  kill "$SLEEP_PID"
  wait_for 10 "the command goes on" test -e "$W/sleep.status"
  typed_is() { [ "$(cat "$W/typed" 2>/dev/null)" = "$1" ]; }
  if wait_for 30 "the variant reaches the command" typed_is "Hello."; then
    pass "the variant reached the terminal by its paste key, with no ^V"
  elif [ -s "$W/typed" ]; then
    fail "the terminal got $(od -c "$W/typed" | head -2 | tr -s ' ') in place of the variant"
  else
    fail "nothing reached the terminal after the variant was chosen"
  fi
fi

# 5. GNOME's Console (VTE) running a command, nothing selected there: sway names it (its application id,
# org.gnome.Console), and Console passes its copy key on to the command as Ctrl+C while nothing is selected:
# no copy key goes to it. session.sh's console_command_case; Console 43 (Debian 12) shows nothing of its
# terminal on the accessibility bus, Console 48 (Debian 13) its role and text.
ask() {
  case $1 in
    translate) key m64 +125 +20 -20 -125 m0 ;;
    refine) key m64 +125 +19 -19 -125 m0 ;;
  esac
}
# foot goes, with what it runs, and Console takes its place.
kill "$SLEEP_PID" "$FOOT_PID" 2>/dev/null
wait_for 10 "foot has ended" test ! -e "/proc/$FOOT_PID"
accessibility true || fail "the accessibility switch could not be turned on"
rm -f "$W/sleep.status" "$W/pending" "$W/typed"
if start_terminal kgx; then
  console_command_case
  # 6. A word selected in Console with the mouse (a double click on its "hello", in the first row under
  # its header bar) is read from the primary selection: Console 43 shows it nowhere else. Refined, the
  # variant chosen goes in by Console's paste key, Ctrl+Shift+V: the command, still sleeping, gets "Hello."
  # with no ^V.
  read -r _ CX CY CW CH <<<"$(window org.gnome.Console)"
  echo "  Console at $CX,$CY ${CW}x$CH"
  select_in_console() {
    mouse move $((CX + 300)) $((CY + 400))
    mouse click # away from the popup, which shows over Console's first rows: it closes
    wait_for 10 "the popup closes" popup_hidden || fail "a click on Console did not close the popup"
    mouse move $((CX + 20)) $((CY + 60))
    as_user wl-copy --primary "nothing yet" 2>>"$W/wl-copy.log"
    wait_for 5 "PRIMARY was reset" primary_is "nothing yet"
    # Both clicks from the virtual pointer at once: GTK takes two clicks through swaymsg on a busy
    # machine as two single ones.
    double_click
    wait_for 10 "Console selected hello" primary_is hello
  }
  double_click() {
    local answer step
    for step in click click; do
      echo "$step" >&"${MOUSE[1]}"
      read -r -t 10 answer <&"${MOUSE[0]}"
      [ "$answer" = ok ] || { fail "the virtual pointer did not click"; return 1; }
    done
  }
  if ! select_in_console; then
    fail "the double click in Console selected no hello ($(as_user wl-paste -p -n 2>/dev/null))"
  else
    ask refine
    if wait_for 30 "the popup shows the refined variants" popup_shows "Could you take a look: Hello."; then
      pass "refine over the word selected in Console reads it from the primary selection"
      sleep_lives "a refine over Console's selection"
      choose_variant "a variant chosen for Console"
    else
      fail "refine over Console's selection showed no variants"
      probe
    fi
  fi
  end_terminal_command
  if grep -qF "Hello." "$W/pending" 2>/dev/null; then
    pass "the variant reached Console's command by Console's paste key"
  else
    fail "the variant did not reach Console's command"
  fi
else
  fail "the command in Console did not start"
fi
[ "$FAILED" = 0 ] && echo "every check passed" || echo "$FAILED checks failed"
exit $((FAILED > 0))

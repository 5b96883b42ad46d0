#!/bin/bash
# The whole program in a headless GNOME 48 session (gnome-shell with its XWayland, the GNOME portal), as a
# user has it: the program on gnome-shell's X display and session bus, the accessibility switch on, a
# keyring holding the user's Gemini key, the program's desktop entry. Keys are the user's, typed through
# mutter's remote-desktop D-Bus API (wayland-mutter-keys). Checked:
#   - the GlobalShortcuts portal's consent dialog, accepted by its own key (Alt+A): the shortcuts are bound;
#   - Alt+T comes to the program as the portal's Activated and the popup translates the word selected in a
#     Wayland-native editor, read over the accessibility bus; Alt+R, a variant clicked: the variant replaces
#     the selection through the bus, with no keystroke;
#   - in a terminal on the bus (the editor with a terminal's role, as VTE terminals are), the variant goes
#     in by the terminal's paste key through the RemoteDesktop portal, whose consent dialog the user accepts
#     with its own keys (Alt+I, Alt+S);
#   - foot (not on the bus, so nobody names it) running a command: a request with nothing selected anew
#     neither takes the selection another application made before (what mutter shares keeps the last
#     selection made anywhere) nor types a copy key; a selection made in foot is read; refine right after
#     types no copy key; a variant goes to the clipboard with no paste key, the popup saying how to paste
#     it; the command never gets ^C or ^V, and the user's Ctrl+Shift+V pastes the variant;
#   - GNOME's Console (VTE) running a command, nothing selected there: no copy key (Console passes its
#     Ctrl+Shift+C on to the command as Ctrl+C while nothing is selected), the popup says to select again;
#   - GNOME Terminal (VTE, its server started over D-Bus) running a command: the same with nothing selected;
#     its text selected with its own key (Select All, which the user has set) is read over the bus and
#     refined, and the variant chosen goes in by its paste key through the RemoteDesktop portal; the command
#     never gets ^C or ^V;
#   - Alt+T from the portal over kwrite, once the RemoteDesktop session runs: a letter typed next reaches
#     kwrite's text (mutter hands kwrite the Alt alone; the program's key with no symbol makes it a chord),
#     also when Alt+T comes in one input batch (where kwrite's menu bar took the keyboard, as the
#     accessibility bus shows, a lone Alt follows through the portal).
# Usage: gnome_session_test.sh BUILD_DIR   (run as root; see session.sh). Skipped (77) without gnome-shell
# (Debian 13's: scripts/debian13.sh bash tests/wayland/gnome_session_test.sh build/default).
command -v gnome-shell >/dev/null || { echo "SKIP: no gnome-shell here (the Debian 13 root has it)"; exit 77; }
source "$(dirname "$0")/session.sh"
for tool in Xwayland xdotool xclip dbus-daemon busctl gdbus gnome-keyring-daemon foot kgx gnome-terminal pgrep \
  /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
MUTTER_KEYS="$BUILD/tests/wayland-mutter-keys"
STARTED=$SECONDS

# --- the session ------------------------------------------------------------------------------------------

start_gnome_shell() {
  mkdir -p /run/dbus
  dbus-daemon --system --fork || return 1
  SESSION_ENV+=(XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome WAYLAND_DISPLAY=wl-gnome)
  # What the portal, started by D-Bus activation (gnome-shell's own parts ask for it at once), must know.
  as_user dbus-update-activation-environment --all
  start shell.log gnome-shell --headless --wayland --virtual-monitor 1280x800 --wayland-display wl-gnome
  shell_up() { grep -q "GNOME Shell started" "$W/shell.log" && test -S "$RT/wl-gnome"; }
  wait_for 90 "gnome-shell has started" shell_up || return 1
  # Its XWayland starts with it; the display and its authority are in its log and runtime folder.
  wait_for 30 "gnome-shell's XWayland" grep -q "Using public X11 display" "$W/shell.log" || return 1
  SESSION_ENV+=(DISPLAY="$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$W/shell.log" | head -1)"
                XAUTHORITY="$(ls "$RT"/.mutter-Xwaylandauth.* | head -1)")
  wait_for 30 "XWayland answers" as_user xdpyinfo || return 1
  as_user dbus-update-activation-environment --all
  # gnome-shell starts with the overview up, which holds the keyboard and lets no shortcut through.
  overview_closed() {
    local call=(as_user gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell
      --method org.freedesktop.DBus.Properties)
    "${call[@]}.Set" org.gnome.Shell OverviewActive "<false>" && "${call[@]}.Get" org.gnome.Shell OverviewActive | grep -q false
  }
  wait_for 30 "the overview closes" overview_closed
}

# The program's desktop entry, where the portal finds its application id.
install_desktop_entry() {
  mkdir -p "$HOMEDIR/.local/share/applications"
  sed -E "s|^(Try)?Exec=quorvelle|\1Exec=$PROGRAM|" "$WAYLAND_TESTS/../../packaging/com.quorvelle.app.desktop" \
    >"$HOMEDIR/.local/share/applications/com.quorvelle.app.desktop"
  chown -R "$SESSION_UID:$SESSION_UID" "$HOMEDIR/.local"
}

# The user's keyboard, one remote-desktop session of mutter for the whole test: lines of evdev steps.
start_keys() {
  coproc KEYS { setpriv --reuid="$SESSION_UID" --regid="$SESSION_UID" --clear-groups env -i "${SESSION_ENV[@]}" \
    "$MUTTER_KEYS" 2>"$W/keys.log"; }
  PIDS+=("$KEYS_PID")
}
key() {
  local answer=""
  echo "$*" >&"${KEYS[1]}"
  read -r -t 10 answer <&"${KEYS[0]}"
  [ "$answer" = ok ] || { fail "mutter did not take the keys $* ($(tail -1 "$W/keys.log"))"; return 1; }
}
# press_until WHAT KEYS CHECK...: presses KEYS until CHECK holds, waiting up to 5 s after each press: the
# headless seat gets its keyboard with the first fake key, and a dialog its focus a moment after it shows.
press_until() {
  local what=$1 keys=$2 tries
  shift 2
  for tries in 1 2 3 4 5 6; do
    key "$keys" || return 1
    wait_for 5 "$what" "$@" && return 0
  done
  return 1
}
ALT_T="+56 +20 -20 -56"
ALT_R="+56 +19 -19 -56"

# start_editor LOG TEXT WORD [VARIABLE=VALUE...]: a Wayland-native editor, WORD selected, the keyboard its.
start_editor() {
  local log=$1 text=$2 word=$3
  shift 3
  start "$log" env QT_QPA_PLATFORM=wayland "$@" "$EDITOR_TOOL" "${log%.log}" "$text" "$word"
  wait_for 30 "the editor selected its word" log_has "$log" "SELECTED $word" || return 1
  wait_for 20 "the editor has the keyboard" has_keyboard "$log"
}
program_log_has() { log_has program.log "$1"; }
activated_count() { grep -c 'shortcut "translate" was pressed' "$W/program.log"; }
clipboard() { as_user timeout 5 xclip -o -selection clipboard 2>/dev/null; }
primary_is() { [ "$(as_user timeout 5 xclip -o -selection primary 2>/dev/null)" = "$1" ]; }
says_select_again() { probe_shows "Select the text again"; }
click_first_variant() {
  local at
  at=$(first_variant) || { fail "the probe shows no variant row"; return 1; }
  as_user xdotool mousemove $at click 1
}

# --- the cases ----------------------------------------------------------------------------------------------

case_shortcuts_bound() {
  wait_for 30 "the program asks the desktop for its shortcuts" program_log_has "asking it for the program's shortcuts" ||
    { fail "the program did not ask the portal for its shortcuts"; return 1; }
  bound() { program_log_has "the desktop bound the program's shortcuts"; }
  # The consent dialog's "_Add", by its key; a lone Shift first gives the headless seat its keyboard.
  key +42 -42
  if press_until "the consent dialog is accepted (Alt+A)" "+56 +30 -30 -56" bound; then
    pass "GNOME's consent dialog accepted, the portal bound the program's shortcuts"
  else
    fail "the portal bound nothing after its consent dialog"
    return 1
  fi
  program_log_has "translate = Alt+T" || fail "GNOME did not bind Alt+T to translate"
}

case_translate_and_replace() {
  start_editor wl-editor.log "say hello there" hello || { fail "the Wayland editor did not start"; return 1; }
  if press_until "Alt+T opens the popup" "$ALT_T" popup_shows "привет"; then
    pass "Alt+T, through the portal, translates the Wayland-native editor's selection"
  else
    fail "Alt+T did not translate the editor's selection"
    probe
    return 1
  fi
  [ "$(activated_count)" -ge 1 ] || fail "the popup opened, but not for the portal's Activated"
  key $ALT_R || return 1
  if ! wait_for 30 "the popup shows the refined variants" popup_shows "Could you take a look: Hello."; then
    fail "Alt+R showed no variants"
    probe
    return 1
  fi
  click_first_variant || return 1
  if wait_for 10 "the editor's text was replaced" log_has wl-editor.log "TEXT say Hello. there"; then
    pass "the variant clicked replaces the selection in the Wayland-native editor through the bus"
  else
    fail "the variant did not replace the editor's selection"
  fi
  if grep -q "^KEY [^1]" "$W/wl-editor.log"; then fail "a keystroke reached the editor: $(grep '^KEY' "$W/wl-editor.log")"; fi
}

# A terminal on the bus: its own paste key, through the RemoteDesktop portal, once the user consents.
case_paste_through_portal() {
  start_editor wl-terminal.log "a term here" term EDITOR_ROLE=terminal ||
    { fail "the terminal-like editor did not start"; return 1; }
  key $ALT_R || return 1
  if ! wait_for 30 "the popup shows the refined variants" popup_shows "Could you take a look: Term."; then
    fail "Alt+R over the terminal-like editor showed no variants"
    probe
    return 1
  fi
  click_first_variant || return 1
  # The RemoteDesktop portal's consent dialog: "Allow Remote _Interaction" (Alt+I), then "_Share" (Alt+S).
  wait_for 30 "the consent dialog takes the focus" log_has wl-terminal.log "FOCUS out" ||
    { fail "no RemoteDesktop consent dialog showed"; return 1; }
  key +56 +23 -23 -56
  pasted() { log_has wl-terminal.log "TEXT a Term. here"; }
  if press_until "the consent dialog is accepted (Alt+I, Alt+S)" "+56 +31 -31 -56" pasted; then
    pass "the RemoteDesktop portal's consent accepted, the variant pastes into the terminal by Ctrl+Shift+V"
  else
    fail "the variant did not paste into the terminal-like editor through the portal"
    probe
  fi
}

# foot running a command; the steps are session.sh's foot_command_case, as on KWin, the requests by the
# desktop's shortcuts.
ask() {
  case $1 in
    translate) key $ALT_T ;;
    refine) key $ALT_R ;;
  esac
}
user_keys() { key "$@"; }
user_batch() { key batch "$@"; }
# xclip serves it once (the wait that follows reads it) and ends.
reset_primary() { as_user sh -c 'echo nothing yet | timeout 2 xclip -selection primary -loops 1' 2>/dev/null & }
# What mutter shares still holds the editor's selection, whose words the bus gave the last request.
shows_earlier_selection() { probe_shows "привет" || probe_shows "TEXT [ru] "; }
back_to_terminal() { :; }

case_terminal() {
  start_terminal || { fail "the command in foot did not start"; return 1; }
  terminal_editor_left() { ! has_keyboard wl-terminal.log; }
  wait_for 20 "foot has the keyboard" terminal_editor_left
  foot_command_case
}

# Each case ends with its checks' status in FAILED; one that cannot go on returns 1, and the next, which
# builds on it, is not run.
# GNOME's Console (kgx, a VTE terminal) running a command: on the bus, a terminal by its role, showing its
# selection there. (Console selects only with the mouse, which this session does not move: the paste into
# a terminal on the bus is the case above.)
case_vte_terminal() {
  # foot has ended with its command.
  foot_gone() { ! pgrep -x foot; }
  wait_for 10 "foot has ended" foot_gone || pkill -x foot
  rm -f "$W/sleep.status" "$W/pending" "$W/typed"
  start_terminal kgx || { fail "the command in Console did not start"; return 1; }
  # Nothing selected there (the bus says) and nothing new in what mutter shares: no copy key, whose
  # Ctrl+Shift+C Console passes on to the command as Ctrl+C while nothing is selected.
  console_command_case
}

# GNOME Terminal (VTE, Wayland-native, its server started over D-Bus) running a command: on the bus, a
# terminal by its role. Nothing selected: no copy key, the popup says to select again. Its whole text
# selected with its own key (Select All, Ctrl+Shift+A) and refined: the variant goes in by the terminal's
# paste key through the RemoteDesktop portal (the user consented above), or the popup says how to paste it;
# never ^C or ^V.
case_gnome_terminal() {
  select_all() { key +29 +42 +30 -30 -42 -29; }
  # The terminal echoes what is pasted while the command sleeps: Select All then holds it.
  terminal_shows_variant() {
    select_all && as_user timeout 5 xclip -o -selection primary 2>/dev/null | grep -qF "Hello."
  }
  says_how_to_paste() { probe_shows "in a terminal, Ctrl+Shift+V"; }
  # Console's command ends, and Console with it.
  if [ -n "${TERMINAL_PID:-}" ]; then
    kill "${SLEEP_PID:-}" "$TERMINAL_PID" 2>/dev/null
    wait_for 10 "Console has ended" test ! -e "/proc/$TERMINAL_PID"
  fi
  rm -f "$W/sleep.status" "$W/pending" "$W/typed"
  # A key for Select All, which GNOME Terminal leaves unset, as a user sets it in its preferences.
  as_user gsettings set org.gnome.Terminal.Legacy.Keybindings:/org/gnome/terminal/legacy/keybindings/ \
    select-all "<Control><Shift>a" || fail "GNOME Terminal's key for Select All could not be set"
  start_terminal gnome-terminal || { fail "the command in GNOME Terminal did not start"; return 1; }
  names_gnome_terminal() {
    as_user "$BUILD/tests/wayland-atspi-text" 2>/dev/null | grep -qx "APPLICATION org.gnome.Terminal terminal"
  }
  wait_for 30 "the bus names GNOME Terminal, a terminal, active" names_gnome_terminal ||
    fail "the accessibility bus does not name GNOME Terminal a terminal ($(as_user "$BUILD/tests/wayland-atspi-text" 2>&1 | head -1))"
  key $ALT_T || return 1
  if wait_for 30 "the popup says to select again" says_select_again; then
    pass "a request over GNOME Terminal with nothing selected says to select the text again"
  else
    fail "the popup over GNOME Terminal did not say to select the text again"
    probe
  fi
  sleep_lives "a request over GNOME Terminal with nothing selected"

  select_all || return 1
  key $ALT_R || return 1
  if ! wait_for 30 "the popup shows the refined variants" popup_shows "Could you take a look: Hello."; then
    fail "refine over GNOME Terminal's selection showed no variants"
    probe
    return 1
  fi
  pass "the text selected in GNOME Terminal is read and refined"
  sleep_lives "a refine over GNOME Terminal's selection"
  click_first_variant || return 1
  pasted_or_told() { says_how_to_paste || terminal_shows_variant; }
  wait_for 10 "the variant reaches GNOME Terminal, or the popup says how to paste it" pasted_or_told
  if terminal_shows_variant; then
    pass "the variant chosen reaches GNOME Terminal by its paste key (through the RemoteDesktop portal)"
  elif says_how_to_paste; then
    pass "the variant chosen for GNOME Terminal is on the clipboard, the popup saying how to paste it"
  else
    fail "the variant neither reached GNOME Terminal nor did the popup say how to paste it"
    probe
  fi
  sleep_lives "a variant chosen for GNOME Terminal"
  end_terminal_command
}

# kwrite: session.sh's kwrite_alt_case, once the RemoteDesktop portal's session runs (the user consented
# above), through which the program follows the Alt with its key with no symbol (GNOME gives it no other
# way to type without asking), and, where Alt+T let go at machine speed left kwrite's menu bar holding the
# keyboard, with a lone Alt.
case_kwrite_alt() {
  if ! program_log_has "the desktop lets the program type"; then
    fail "the RemoteDesktop portal's session did not start; the kwrite case needs it"
    return 1
  fi
  kwrite_alt_case GNOME fast-release
}

# --- the session's steps ------------------------------------------------------------------------------------

echo "  $(gnome-shell --version)"
start_session_bus || { fail "the session bus did not start"; exit 1; }
accessibility true || { fail "the accessibility bus did not start"; exit 1; }
start_keyring || { fail "the keyring with the Gemini key did not start"; exit 1; }
install_desktop_entry
start_gnome_shell || { fail "gnome-shell with XWayland did not start"; exit 1; }
start_keys
start_backend || { fail "the development backend did not start"; exit 1; }
start_program || { fail "the program did not start in the GNOME session"; exit 1; }

case_shortcuts_bound &&
  case_translate_and_replace &&
  case_paste_through_portal &&
  case_terminal
case_vte_terminal
case_gnome_terminal
case_kwrite_alt

echo "  the session's checks took $((SECONDS - STARTED)) s"
[ "$FAILED" = 0 ] && echo "every check passed" || echo "$FAILED checks failed"
exit $((FAILED > 0))

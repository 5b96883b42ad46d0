#!/bin/bash
# The program in a headless KWin session (KWin 6 of Plasma 6 in the Debian 13 root of scripts/debian13.sh;
# KWin 5.27 on Debian 12), beside a Wayland-native Qt editor. KWin runs its own XWayland, where the
# program's windows are; a session bus with the user's accessibility switch (org.a11y.Status IsEnabled)
# on; a keyring holding the user's Gemini key; the applications menu a Plasma session has and the program's
# desktop entry as the package installs it (its full path, X-KDE-Wayland-Interfaces naming KWin's fake
# input). Checked:
#   - what KWin offers: its fake input to an executable a desktop entry names, also while that process is
#     an X client of KWin's XWayland as the program is; nothing to one that no entry names;
#   - `quorvelle --translate` (what a desktop's shortcut runs) translates the word selected in the
#     Wayland-native editor, read over the accessibility bus, with no keystroke: the popup shows on KWin's
#     output (where, against the pointer, is printed) and the editor keeps the keyboard;
#   - Escape closes the popup and reaches neither the editor, which keeps the keyboard, nor, over Konsole
#     running a command, that command (the program takes Escape as the desktop's shortcut while the popup
#     shows);
#   - `quorvelle --refine`, then a click on a variant: the variant replaces the selection in the editor
#     through EditableText, with no keystroke;
#   - the user's clipboard (set with wl-copy before) is the same afterwards;
#   - on KWin 6, Alt+T bound through the desktop portal (xdg-desktop-portal-kde's GlobalShortcuts) over
#     kwrite, a KDE editor with a menu bar: the popup translates its selection, and a letter typed next
#     reaches its text (KWin hands kwrite the Alt alone; the program's key with no symbol makes it a chord),
#     also when Alt+T comes in one input batch, let go before the program hears of it (where kwrite's menu
#     bar took the keyboard, as the accessibility bus shows, a lone Alt follows);
#   - on KWin 6, foot running a command: no copy or paste key reaches it; GNOME's Console (VTE) running a
#     command, nothing selected there: no copy key reaches it.
#
# The test's input tool (wayland-kwin-fake-input) stands in for the user's keyboard and mouse. KWin gives
# it its fake input through a desktop entry of its own, as it gives it to the program: KWin runs without
# KWIN_WAYLAND_NO_PERMISSION_CHECKS, which would open the fake input to every client, the program too, and
# so hide whether the program's installed desktop entry is what grants it.
#
# Usage: kwin_session_test.sh BUILD_DIR   (run as root; see session.sh). Skipped (77) without kwin_wayland.
command -v kwin_wayland >/dev/null || { echo "SKIP: no kwin_wayland here (scripts/setup.sh installs it)"; exit 77; }
source "$(dirname "$0")/session.sh"
for tool in Xwayland xdotool xdpyinfo dbus-daemon busctl gnome-keyring-daemon wl-copy wl-paste foot pgrep \
  dbus-update-activation-environment /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
INPUT_TOOL="$BUILD/tests/wayland-kwin-fake-input"
[ -x "$INPUT_TOOL" ] || { echo "FAIL: $INPUT_TOOL was not built (plasma-wayland-protocols)"; exit 1; }
KWIN_VERSION=$(dpkg-query -W -f '${Version}' kwin-wayland 2>/dev/null | sed 's/^[0-9]*://; s/-.*//')
KWIN_MAJOR=${KWIN_VERSION%%.*}
STARTED=$SECONDS
KWIN_SOCKET=wayland-kwin
OUTPUT_WIDTH=1280
OUTPUT_HEIGHT=800
APPLICATIONS="$HOMEDIR/.local/share/applications"
EDITORS=0
EDITOR_PID=""

# --- the session ------------------------------------------------------------------------------------------

# The applications menu of a Plasma session (KWin finds desktop entries through it), the program's entry
# as the package installs it (packaging/CMakeLists.txt writes the program's full path into Exec) and the
# input tool's. Written before KWin starts, which reads them once.
install_desktop_entries() {
  mkdir -p "$W/config/menus" "$APPLICATIONS"
  cat >"$W/config/menus/applications.menu" <<'MENU'
<Menu>
  <Name>Applications</Name>
  <DefaultAppDirs/>
  <DefaultDirectoryDirs/>
  <Include><All/></Include>
</Menu>
MENU
  local entry="$APPLICATIONS/com.quorvelle.app.desktop"
  sed -E "s|^(Try)?Exec=quorvelle|\1Exec=$PROGRAM|" "$WAYLAND_TESTS/../../packaging/com.quorvelle.app.desktop" >"$entry"
  grep -qx "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input" "$entry" ||
    fail "the packaged desktop entry does not name org_kde_kwin_fake_input in X-KDE-Wayland-Interfaces"
  printf '[Desktop Entry]\nType=Application\nName=Session test input\nExec=%s\nNoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n' \
    "$INPUT_TOOL" >"$APPLICATIONS/quorvelle-test-input.desktop"
  # A copy of the tool that an entry names by its bare name only, found in KWin's PATH.
  mkdir -p "$W/bin"
  cp "$INPUT_TOOL" "$W/bin/quorvelle-test-input-by-name"
  printf '[Desktop Entry]\nType=Application\nName=Session test input by name\nExec=quorvelle-test-input-by-name\nNoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n' \
    >"$APPLICATIONS/quorvelle-test-input-by-name.desktop"
  chmod 755 "$W/bin" "$W/bin/quorvelle-test-input-by-name"
  chown -R "$SESSION_UID:$SESSION_UID" "$W/config/menus" "$HOMEDIR/.local"
}

start_kwin() {
  # A copy: the packaged binary's file capability makes exec fail in a container.
  cp "$(command -v kwin_wayland)" "$W/kwin_wayland"
  SESSION_ENV+=(XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=KDE KDE_FULL_SESSION=true)
  # What the desktop portal, which KWin starts by D-Bus activation as it starts, must know to choose its KDE
  # backend (the GlobalShortcuts portal) and find KWin.
  as_user env WAYLAND_DISPLAY="$KWIN_SOCKET" dbus-update-activation-environment --all || return 1
  start kwin.log env PATH="$W/bin:/usr/bin:/bin" "$W/kwin_wayland" --virtual --xwayland --no-lockscreen \
    --socket "$KWIN_SOCKET" --width "$OUTPUT_WIDTH" --height "$OUTPUT_HEIGHT"
  wait_for 30 "KWin listens" test -S "$RT/$KWIN_SOCKET" || return 1
  wait_for 30 "KWin's XWayland listens" test -S /tmp/.X11-unix/X0 || return 1
  # KWin starts XWayland when its first X client connects, and lets the session's own user in.
  SESSION_ENV+=(WAYLAND_DISPLAY="$KWIN_SOCKET" DISPLAY=:0)
  wait_for 30 "XWayland answers" as_user xdpyinfo
}

# The input tool, one client for the whole session: lines of steps in, "ok" out.
start_input() {
  coproc INPUT { setpriv --reuid="$SESSION_UID" --regid="$SESSION_UID" --clear-groups env -i "${SESSION_ENV[@]}" \
    "$INPUT_TOOL" 2>"$W/input.log"; }
  PIDS+=("$INPUT_PID")
}
# input STEP...: see kwin-fake-input.c (+CODE / -CODE keys by evdev code, at:X,Y, click).
input() {
  local answer=""
  echo "$*" >&"${INPUT[1]}"
  read -r -t 10 answer <&"${INPUT[0]}"
  [ "$answer" = ok ] || { fail "KWin's fake input did not take $* ($(tail -1 "$W/input.log"))"; return 1; }
}

# start_editor TEXT WORD [VARIABLE=VALUE...]: a Wayland-native editor (the only one: an earlier one ends),
# WORD selected in TEXT, the keyboard its.
start_editor() {
  local text=$1 word=$2
  shift 2
  [ -n "$EDITOR_PID" ] && kill "$EDITOR_PID" 2>/dev/null
  EDITOR_LOG=wl-editor-$((++EDITORS)).log
  start "$EDITOR_LOG" env QT_QPA_PLATFORM=wayland "$@" "$EDITOR_TOOL" wl-editor "$text" "$word"
  EDITOR_PID=${PIDS[-1]}
  wait_for 30 "the Wayland editor selected its word" log_has "$EDITOR_LOG" "SELECTED $word" || return 1
  grep -q "PLATFORM wayland" "$W/$EDITOR_LOG" || { fail "the editor is not Wayland-native"; return 1; }
  wait_for 20 "the editor has the keyboard" editor_focused
}
editor_focused() { [ "$(grep '^FOCUS' "$W/$EDITOR_LOG" | tail -1)" = "FOCUS in" ]; }
editor_keys() { grep -c '^KEY' "$W/$EDITOR_LOG"; }
more_editor_keys_than() { [ "$(editor_keys)" -gt "$1" ]; }
# Selects the editor's line with the keys a user presses (End, Shift+Home): a selection gesture, after which
# the editor publishes it as PRIMARY itself.
select_line_by_keys() { input +107 -107 +42 +102 -102 -42; }
primary_is() { [ "$(as_user timeout 5 wl-paste --primary --no-newline 2>/dev/null)" = "$1" ]; }

# --- what the program shows ---------------------------------------------------------------------------------

# What the probe shows of the popup's window: "id x y w h", or status 1.
popup_window() {
  as_user python3 -c '
import json, socket, sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); data = b""
while (chunk := s.recv(65536)): data += chunk
for window in json.loads(data)["windows"]:
    if any(w.get("objectName") == "popupView" for w in window["widgets"]):
        print(window["id"], *window["geometry"]); sys.exit()
sys.exit(1)' "$PROBE"
}
popup_gone() { ! popup_window >/dev/null; }
# Where XWayland has a window ("x y w h"): KWin puts X windows in its output's coordinates.
x_geometry() {
  as_user xdotool getwindowgeometry --shell "$1" |
    awk -F= '{v[$1] = $2} END {print v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]}'
}
# Where the X server last saw the pointer ("x y"): it sees it only over X windows.
x_pointer() { as_user xdotool getmouselocation --shell | awk -F= '$1 == "X" || $1 == "Y" {printf "%s ", $2}'; }
# The user's clipboard, read through the compositor (data-control), as a Wayland clipboard manager reads it.
clipboard() { as_user timeout 5 wl-paste --no-newline 2>/dev/null; }
# Runs a command of the program as a shortcut of the desktop runs it.
command_of_program() {
  as_user env QUORVELLE_BACKEND_URL="$BACKEND_URL" "$PROGRAM" "$@" >>"$W/commands.log" 2>&1
}
# Closes the popup as the user does, for the case after: Escape where KWin passes it on to the program (6),
# else, or when it stays, a click away from it, which its click catcher takes. A popup left open would stand
# where the next case looks for its own.
# The program holds Escape once kglobalaccel has answered that it took it, a moment after the popup maps; an
# Escape typed before that reaches the focused window, as a key typed before the popup showed would.
escape_held() {
  grep -e "Escape is the popup's" -e "Escape reaches the applications again" "$W/program.log" | tail -1 |
    grep -q "Escape is the popup's"
}
close_popup() {
  popup_window >/dev/null || return 0
  case "$KWIN_VERSION" in
    5.*) ;;
    *) wait_for 10 "the program holds Escape" escape_held && input +1 -1 &&
      wait_for 10 "the popup closes after Escape" popup_gone && return 0 ;;
  esac
  local id x y w h
  read -r id _ < <(popup_window) || return 0
  read -r x y w h < <(x_geometry "$id")
  # The output's bottom right corner, or its top left where the popup covers that corner.
  local cx=$((OUTPUT_WIDTH - 20)) cy=$((OUTPUT_HEIGHT - 20))
  [ "$cx" -ge "$x" ] && [ "$cx" -lt $((x + w)) ] && [ "$cy" -ge "$y" ] && [ "$cy" -lt $((y + h)) ] && cx=20 cy=20
  input at:$cx,$cy click || return 1
  wait_for 10 "the popup closes after a click away from it" popup_gone ||
    fail "the popup stayed open after a click away from it"
}

# --- the cases ----------------------------------------------------------------------------------------------

# What KWin grants through desktop entries (the input tool is an ELF executable as the program is).
case_fake_input_grants() {
  if as_user "$INPUT_TOOL" --check >/dev/null; then
    pass "KWin grants its fake input to an executable a desktop entry names"
  else
    fail "KWin did not grant its fake input through the input tool's desktop entry"
    return 1
  fi
  cp "$INPUT_TOOL" "$W/unnamed-input"
  if as_user "$W/unnamed-input" --check >/dev/null; then
    fail "KWin grants its fake input to an executable no desktop entry names (are its checks off?)"
  else
    pass "KWin keeps its fake input from an executable no desktop entry names"
  fi
  # The program is an X client of KWin's XWayland; its own Wayland connection is a second one.
  if as_user "$INPUT_TOOL" --x11 --check >/dev/null; then
    pass "an X client of KWin's XWayland gets the fake input over a Wayland connection of its own"
  else
    fail "an X client of KWin's XWayland got no fake input over its own Wayland connection"
  fi
  # Why the package writes the program's full path into its entry's Exec.
  echo "  an entry naming the executable by its bare name (found in KWin's PATH): $(as_user env PATH="$W/bin:/usr/bin:/bin" \
    quorvelle-test-input-by-name --check)"
}

case_translate() {
  # The pointer over the Wayland editor or the desktop, where no X window is.
  input at:200,150 || return 1
  local pointer
  pointer=$(x_pointer)
  command_of_program --translate
  if wait_for 30 "the popup translates hello" popup_shows "привет"; then
    pass "quorvelle --translate translates the Wayland-native editor's selection read over AT-SPI"
  else
    fail "quorvelle --translate did not translate the Wayland-native editor's selection"
    probe
    return 1
  fi
  wait_for 10 "the backend logged the request" log_has backend.log "GET /lookup/hello" ||
    fail "the backend was not asked for hello"
  [ "$(editor_keys)" = 0 ] || fail "a keystroke reached the Wayland editor: $(grep '^KEY' "$W/$EDITOR_LOG")"
  local id x y w h
  read -r id _ < <(popup_window) || { fail "no popup window"; return 1; }
  read -r x y w h < <(x_geometry "$id")
  if [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le $OUTPUT_WIDTH ] && [ $((y + h)) -le $OUTPUT_HEIGHT ]; then
    pass "the popup shows on KWin's output"
  else
    fail "the popup is not on KWin's output ($x,$y ${w}x$h)"
  fi
  read -r px py <<<"$pointer"
  echo "  the popup's top left ($x,$y, ${w}x$h) is $((x - px)),$((y - py)) from where the X server last saw the" \
    "pointer ($px,$py); KWin's pointer is at 200,150"
  editor_focused && pass "the editor keeps the keyboard while the popup shows" ||
    fail "the popup took the keyboard from the editor"
}

# Escape closes the popup and reaches no window: KWin hands the keys that are no characters to the focused
# window and to XWayland alike (KWin 6; KWin 5.27 hands XWayland none), so the program takes Escape as a
# shortcut of the desktop's (kglobalaccel) while the popup shows.
case_escape() {
  popup_window >/dev/null || { fail "no popup to close"; return 1; }
  local keys
  keys=$(editor_keys)
  wait_for 10 "the program holds Escape" escape_held || fail "kglobalaccel did not give the program Escape"
  input +1 -1 || return 1
  if wait_for 10 "the popup closes" popup_gone; then
    pass "Escape closes the popup"
  else
    fail "Escape did not close the popup"
  fi
  # Shift pressed next reaches the editor and changes nothing there: had the Escape reached it, it came
  # first (the editor logs Escape as its text, ESC, or as its Qt key).
  input +42 -42 || return 1
  wait_for 10 "the editor got the Shift pressed next" more_editor_keys_than "$keys" ||
    fail "the editor, which has the keyboard, did not get the Shift pressed after the Escape"
  if grep '^KEY' "$W/$EDITOR_LOG" | tail -n +$((keys + 1)) | grep -q -e '^KEY 1000000$' -e $'^KEY \x1b'; then
    fail "the Escape that closed the popup reached the editor too"
  else
    pass "the Escape that closed the popup did not reach the editor, which has the keyboard"
  fi
}

case_refine_replaces() {
  command_of_program --refine
  if wait_for 30 "the popup shows the refined variants" popup_shows "Could you take a look: Hello."; then
    pass "quorvelle --refine refines the Wayland-native editor's selection"
  else
    fail "quorvelle --refine showed no variants"
    probe
    return 1
  fi
  local at keys
  keys=$(editor_keys)
  at=$(first_variant) || { fail "the probe shows no variant row"; return 1; }
  as_user xdotool mousemove $at click 1
  if wait_for 10 "the editor's text was replaced" log_has "$EDITOR_LOG" "TEXT say Hello. there"; then
    pass "the variant clicked in the popup replaces the selection in the Wayland-native editor"
  else
    fail "the variant clicked in the popup did not replace the selection"
  fi
  [ "$(editor_keys)" = "$keys" ] || fail "a keystroke reached the Wayland editor: $(grep '^KEY' "$W/$EDITOR_LOG")"
}

case_clipboard_kept() {
  local now
  now=$(clipboard)
  if [ "$now" = "$USER_CLIPBOARD" ]; then
    pass "the user's clipboard is the same before and after"
  else
    fail "the clipboard changed: '$now'"
  fi
}

# --- Editors that expose no text: data-control, KWin's fake input; the popup at KWin's pointer -------------
# Each runs on the session above, starts an editor of its own and leaves the popup closed.

# With the accessibility switch off the editor exposes no text; its selection is PRIMARY, which the program
# reads through data-control with no keystroke.
case_primary_without_accessibility() {
  accessibility false || { fail "the accessibility switch could not be turned off"; return 1; }
  start_editor "world" world || { fail "the editor did not start"; return 1; }
  select_line_by_keys
  wait_for 10 "PRIMARY holds the selection" primary_is world || fail "PRIMARY does not hold the selection"
  local keys
  keys=$(editor_keys)
  command_of_program --translate
  if wait_for 30 "the popup translates world" popup_shows "мир"; then
    pass "the selection of an editor that exposes no text is read from PRIMARY through data-control"
  else
    fail "PRIMARY was not read through data-control"
    probe
  fi
  [ "$(editor_keys)" = "$keys" ] || fail "a keystroke reached the editor though PRIMARY held the selection"
  close_popup
  case_clipboard_kept
  accessibility true
}

# Nothing exposes the selection (no accessible text, PRIMARY empty), and nothing names the application:
# KWin keeps its window list to itself and the editor is not on the accessibility bus. It could be a
# terminal running a command, which Ctrl+C would interrupt: no keystroke goes to it; the popup says what
# to do, and the user's clipboard stays.
case_copy_fallback() {
  accessibility false || { fail "the accessibility switch could not be turned off"; return 1; }
  as_user timeout 5 wl-copy --primary --clear 2>>"$W/wl-copy.log"
  start_editor "water" water EDITOR_PRIMARY=no || { fail "the editor did not start"; return 1; }
  primary_is "" || fail "PRIMARY is not empty: '$(as_user timeout 5 wl-paste --primary --no-newline)'"
  local keys
  keys=$(editor_keys)
  command_of_program --translate
  says_what_to_do() { probe_shows "Select the text again" || probe_shows "cannot read text in this Wayland application"; }
  if wait_for 30 "the popup says what to do" says_what_to_do; then
    pass "an application nobody names gets no copy keystroke; the popup says what to do"
  else
    fail "the popup did not say what to do for an application it cannot name"
    probe
  fi
  [ "$(editor_keys)" = "$keys" ] || fail "a keystroke reached an application the program cannot name"
  log_has "$EDITOR_LOG" "CLIPBOARD water" && fail "the editor copied its selection (a Ctrl+C reached it)"
  close_popup
  test_clipboard_is_users || fail "the clipboard changed: '$(clipboard)'"
  accessibility true
}

# An editor with no accessible text, nothing naming it: a variant chosen goes to the clipboard, with no
# Ctrl+V (in a terminal, ^V); the popup says how to paste it. (KWin 5.27 shares no primary selection: there
# the selection is not read at all, and the popup says so.)
case_paste_fallback() {
  accessibility false || { fail "the accessibility switch could not be turned off"; return 1; }
  start_editor "hello" hello || { fail "the editor did not start"; return 1; }
  select_line_by_keys
  # The keys are counted once the editor has logged the gesture's last key (Home), so that a loaded
  # machine's late key events are not taken for one the program sent.
  wait_for 10 "the editor got Shift+Home" log_has "$EDITOR_LOG" "KEY 1000010" || true
  local keys
  keys=$(editor_keys)
  command_of_program --refine
  if [ "$KWIN_MAJOR" -lt 6 ]; then
    wait_for 30 "a popup shows" popup_window || fail "no popup showed on KWin $KWIN_VERSION"
    probe | grep '^TEXT' | head -2 | sed 's/^/  /'
    [ "$(editor_keys)" = "$keys" ] && pass "an application nobody names gets no keystroke on KWin $KWIN_VERSION" ||
      fail "a keystroke reached an application the program cannot name"
    close_popup
    accessibility true
    return 0
  fi
  if ! wait_for 30 "the popup shows the refined variants" popup_shows "Could you take a look: Hello."; then
    fail "quorvelle --refine showed no variants"
    probe
    accessibility true
    return 1
  fi
  local at
  at=$(first_variant) || { fail "the probe shows no variant row"; accessibility true; return 1; }
  as_user xdotool mousemove $at click 1
  if wait_for 10 "the popup says how to paste" probe_shows "paste it with Ctrl+V"; then
    pass "a variant for an application nobody names goes to the clipboard, the popup saying how to paste it"
  else
    fail "the popup did not say how to paste the variant"
  fi
  wait_for 10 "the clipboard holds the variant" test_clipboard_is "Hello." ||
    fail "the clipboard does not hold the variant: '$(clipboard)'"
  [ "$(editor_keys)" = "$keys" ] || fail "a keystroke reached an application the program cannot name"
  close_popup
  accessibility true
}
test_clipboard_is() { [ "$(clipboard)" = "$1" ]; }
test_clipboard_is_users() { [ "$(clipboard)" = "$USER_CLIPBOARD" ]; }

# The popup at KWin's pointer wherever it is, also where the X server never sees it (here beside the
# program's settings window, which covers 320-960 x 170-630), found through layer-shell.
case_popup_at_pointer() {
  start_editor "say hello there" hello || { fail "the editor did not start"; return 1; }
  local px=150 py=100
  input at:$px,$py || return 1
  command_of_program --translate
  wait_for 30 "the popup shows" popup_window || { fail "no popup"; return 1; }
  # A popup of the case before may still be open where it was (Escape does not reach it on KWin 5.27),
  # and a loaded machine takes the new request late: wait for the popup to come to the pointer.
  if wait_for 30 "the popup comes to KWin's pointer" popup_near "$px" "$py"; then
    pass "the popup shows at KWin's pointer where no X window is"
  else
    fail "the popup is at $(popup_place), not at KWin's pointer ($px,$py)"
  fi
  close_popup
}
popup_place() {
  local id x y
  read -r id _ < <(popup_window) || return 1
  read -r x y _ < <(x_geometry "$id")
  echo "$x,$y"
}
# popup_near X Y: the popup's top left is within 60 px of X,Y.
popup_near() {
  local place x y
  place=$(popup_place) || return 1
  x=${place%,*} y=${place#*,}
  [ $((x - $1)) -ge -60 ] && [ $((x - $1)) -le 60 ] && [ $((y - $2)) -ge -60 ] && [ $((y - $2)) -le 60 ]
}

# --- The desktop's Alt+T over a KDE editor with a menu bar (kwrite) ---------------------------------------
# session.sh's kwrite_alt_case, as on GNOME, Alt+T let go at machine speed included: where kwrite's menu bar
# takes the keyboard, the program's lone Alt through KWin's fake input takes it out again.

case_kwrite_alt() {
  local bound="the desktop bound the program's shortcuts\|the desktop holds the program's shortcuts"
  if ! grep -q "$bound" "$W/program.log"; then
    fail "KWin's GlobalShortcuts portal bound nothing: $(grep -i 'desktop' "$W/program.log" | tail -1)"
    return 1
  fi
  [ -n "$EDITOR_PID" ] && kill "$EDITOR_PID" 2>/dev/null
  EDITOR_PID=""
  kwrite_alt_case KWin fast-release
  close_popup
}

# --- A Wayland-native terminal running a command (foot, then GNOME's Console) ---------------------------------
# KWin names no application to the program and foot is not on the accessibility bus: no copy or paste key
# may go to it (Ctrl+C would interrupt the command, Ctrl+V type ^V into it). Its selection, made with its
# own keys, is read through data-control. The steps are session.sh's foot_command_case, as on GNOME. Console,
# a VTE terminal, passes its copy key on to the command as Ctrl+C while nothing is selected: with nothing
# selected there, no copy key goes to it (session.sh's console_command_case).

ask() { command_of_program "--$1"; }
user_keys() { input "$@"; }
user_batch() { input "batch:$(IFS=,; echo "$*")"; }
reset_primary() { as_user timeout 5 wl-copy --primary "nothing yet" 2>>"$W/wl-copy.log"; }
shows_earlier_selection() { probe_shows "мир"; }
# The click on the variant went to the popup: the user clicks back into foot, which the popup's catcher
# takes as a click outside it.
back_to_terminal() {
  input at:$((OUTPUT_WIDTH - 40)),$((OUTPUT_HEIGHT - 40)) click
  wait_for 10 "the popup closes" popup_gone || echo "  (a click on foot left the popup open)"
}

case_terminal() {
  # A word selected in the editor by the user's keys (so PRIMARY too) and translated, read over the bus;
  # the editor stays, its selection still PRIMARY, when foot takes the keyboard.
  start_editor "world" world || { fail "the editor did not start"; return 1; }
  select_line_by_keys
  wait_for 10 "PRIMARY holds the editor's selection" primary_is world || fail "PRIMARY does not hold the selection"
  command_of_program --translate
  wait_for 30 "the popup translates world" popup_shows "мир" || fail "the editor's selection was not translated"
  close_popup
  start_terminal || { fail "the command in foot did not start"; return 1; }
  foot_command_case
  # GNOME's Console (VTE) in foot's place: KWin names no application, and the accessibility bus names
  # Console a terminal (session.sh's console_command_case).
  kill "$SLEEP_PID" "$TERMINAL_PID" 2>/dev/null
  wait_for 10 "foot has ended" test ! -e "/proc/$TERMINAL_PID"
  close_popup
  command -v kgx >/dev/null || { fail "GNOME's Console (kgx) is missing (scripts/setup.sh installs it)"; return 1; }
  rm -f "$W/sleep.status" "$W/pending" "$W/typed"
  start_terminal kgx || { fail "the command in Console did not start"; return 1; }
  console_command_case
  end_terminal_command
}

# --- Escape over a terminal running a command (Konsole, Wayland-native) ----------------------------------------
# The Escape that closes the popup must not reach the command too: a command that reads keys (an editor, a
# pager, a shell's line editing) would act on it. A letter typed after the popup has closed reaches the
# command; the ESC byte, had it gone there, came before it. An Escape typed once the popup has closed
# reaches the command as ever.
escape_given_back() { grep -c "Escape reaches the applications again" "$W/program.log"; }
more_escape_given_back_than() { [ "$(escape_given_back)" -gt "$1" ]; }
case_escape_over_terminal() {
  command -v konsole >/dev/null || { fail "konsole is missing (scripts/setup.sh installs it)"; return 1; }
  close_popup
  rm -f "$W/sleep.status" "$W/pending" "$W/typed"
  start_terminal konsole || { fail "the command in Konsole did not start"; return 1; }
  command_of_program --translate
  wait_for 30 "a popup shows" popup_window || { fail "no popup showed over Konsole"; probe; return 1; }
  local given_back
  given_back=$(escape_given_back)
  wait_for 10 "the program holds Escape" escape_held || fail "kglobalaccel did not give the program Escape"
  input +1 -1 || return 1
  if wait_for 10 "the popup closes" popup_gone; then
    pass "Escape over Konsole running a command closes the popup"
  else
    fail "Escape over Konsole running a command did not close the popup"
    close_popup
  fi
  # Then z, an Escape with no popup, y: once the program has given Escape back, the command reads it.
  wait_for 10 "the program gave Escape back" more_escape_given_back_than "$given_back" ||
    fail "the program did not give Escape back to the applications"
  input +44 -44 +1 -1 +21 -21 || return 1
  sleep_lives "Escape that closed the popup"
  end_terminal_command
  local read
  read=$(od -An -c "$W/pending" 2>/dev/null | tr -s ' ')
  if [ ! -e "$W/pending" ]; then
    :
  elif [ "$(head -c 1 "$W/pending")" = $'\x1b' ]; then
    fail "the Escape that closed the popup reached the command in Konsole:$read"
  elif [ "$(cat "$W/pending")" = $'z\x1by' ]; then
    pass "the Escape that closed the popup did not reach the command in Konsole; one typed after it did"
  elif [ "$(cat "$W/pending")" = zy ]; then
    fail "an Escape typed after the popup closed did not reach the command in Konsole (the program kept it)"
  else
    fail "the command in Konsole read$read, not z, ESC, y"
  fi
  kill "$TERMINAL_PID" 2>/dev/null
  wait_for 10 "Konsole has ended" test ! -e "/proc/$TERMINAL_PID"
}

# --- the session's steps ------------------------------------------------------------------------------------

echo "  KWin $KWIN_VERSION"
start_session_bus || { fail "the session bus did not start"; exit 1; }
accessibility true || { fail "the accessibility bus did not start"; exit 1; }
start_keyring || { fail "the keyring with the Gemini key did not start"; exit 1; }
install_desktop_entries
start_kwin || { fail "KWin with XWayland did not start"; exit 1; }
start_input
# KWin lists its globals to its clients: the input tool answers its first line once it has them. The program,
# started next, gives a compositor that does not list them a few seconds only.
echo >&"${INPUT[1]}"
read -r -t 60 answer <&"${INPUT[0]}" && [ "$answer" = ok ] || { fail "KWin did not answer the input tool"; exit 1; }
start_backend || { fail "the development backend did not start"; exit 1; }
start_program || { fail "the program did not start in the KWin session"; exit 1; }
# Before the editor starts: the check with --x11 maps an X window, which takes the keyboard for a moment.
case_fake_input_grants
USER_CLIPBOARD="the user's clipboard"
as_user wl-copy "$USER_CLIPBOARD" 2>>"$W/wl-copy.log" || fail "wl-copy did not set the clipboard"
start_editor "say hello there" hello || { fail "the Wayland editor did not start"; exit 1; }

case_translate
case_escape
case_refine_replaces
case_clipboard_kept
close_popup
# KWin 5.27 shares no primary selection through data-control: there only the accessibility bus reads it.
case "$KWIN_VERSION" in
  5.*) echo "  (KWin $KWIN_VERSION shares no primary selection: that case is KWin 6's)" ;;
  *) case_primary_without_accessibility ;;
esac
case_copy_fallback
case_paste_fallback
case_popup_at_pointer
# KWin 5.27's portal binds nothing, and Debian 12's list has no kwrite: the case is KWin 6's.
case "$KWIN_VERSION" in
  5.*) echo "  (KWin $KWIN_VERSION's portal binds no shortcut: the kwrite case is KWin 6's)" ;;
  *) case_kwrite_alt ;;
esac
# foot (1.13) never starts its command in a headless KWin 5.27: the terminal case is KWin 6's.
case "$KWIN_VERSION" in
  5.*) echo "  (foot starts no command in a headless KWin $KWIN_VERSION: the terminal case is KWin 6's)" ;;
  *) case_terminal ;;
esac
case_escape_over_terminal

echo "  the session's checks took $((SECONDS - STARTED)) s"
[ "$FAILED" = 0 ] && echo "every check passed" || echo "$FAILED checks failed"
exit $((FAILED > 0))

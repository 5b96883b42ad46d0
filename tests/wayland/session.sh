# Shared by the Wayland session tests (sourced): private namespaces, an unprivileged session user, waits
# for states, the program and its development backend.
#
# The test runs as root only to make private pid, mount and network namespaces: the compositor's XWayland
# takes a display number and /tmp/.X11-unix of its own and touches no other display, and everything the
# session started ends with the test (the kernel ends a pid namespace's processes with its first). sway
# refuses to run as root, and the program is run as a user runs it: the session runs as uid 65534.
set -u
WAYLAND_TESTS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="$(cd "$1" && pwd)"
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the Wayland session tests run as root (private namespaces); the session itself is unprivileged"
  exit 77
fi
for tool in setpriv unshare ip python3 xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
if [ -z "${QUORVELLE_IN_SESSION_NS:-}" ]; then
  # In a chroot (the Debian 13 root of scripts/debian13.sh) / is no mount point, and the mounts are private
  # there already.
  propagation=private
  mountpoint -q / || propagation=unchanged
  exec unshare -m -n -p -f --mount-proc --propagation "$propagation" env QUORVELLE_IN_SESSION_NS=1 bash "$0" "$@"
fi
ip link set lo up
. "$WAYLAND_TESTS/../../scripts/private-tmp.sh"
private_tmp "$BUILD" "$WAYLAND_TESTS"
mkdir -m 1777 /tmp/.X11-unix
W=/tmp/session
SESSION_UID=65534
RT=$W/runtime
HOMEDIR=$W/home
mkdir -p "$W" "$RT" "$HOMEDIR" "$W/config/quorvelle"
chmod 755 "$W"
chmod 700 "$RT"
# Onboarding done, translations into Russian.
echo '{"hasCompletedOnboarding":{"bool":true},"targetLanguage":{"string":"ru"}}' > "$W/config/quorvelle/settings.json"
chown -R "$SESSION_UID:$SESSION_UID" "$RT" "$HOMEDIR" "$W/config"
chown "$SESSION_UID:$SESSION_UID" "$W"  # for what the session's own commands log there
PROGRAM="$BUILD/program/quorvelle"
EDITOR_TOOL="$BUILD/tests/wayland-text-editor"
KEYBOARD="$BUILD/tests/wayland-virtual-keyboard"
POINTER="$BUILD/tests/wayland-virtual-pointer"
PROBE="$RT/probe"
# The session's environment; SESSION_ENV gains the compositor's variables once it runs.
SESSION_ENV=(PATH=/usr/bin:/bin HOME="$HOMEDIR" XDG_RUNTIME_DIR="$RT" XDG_CONFIG_HOME="$W/config"
             LANG=C.UTF-8)
as_user() { setpriv --reuid="$SESSION_UID" --regid="$SESSION_UID" --clear-groups env -i "${SESSION_ENV[@]}" "$@"; }
PIDS=()
# Starts a command of the session in the background, its output in $W/<log>. (Not through as_user: a
# function in the background is a subshell, whose pid is not the command's.)
start() {
  local log=$1
  shift
  setpriv --reuid="$SESSION_UID" --regid="$SESSION_UID" --clear-groups env -i "${SESSION_ENV[@]}" "$@" \
    >"$W/$log" 2>&1 &
  PIDS+=($!)
}
FAILED=0
# The logs stay in the build folder for a look after the run (the session's own /tmp goes with it).
KEPT_LOGS="$BUILD/tests/$(basename "$0" .sh).logs"
cleanup() {
  local i
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[$i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$KEPT_LOGS"
  mkdir -p "$KEPT_LOGS"
  cp "$W"/*.log "$W"/*.png "$KEPT_LOGS"/ 2>/dev/null
}
trap cleanup EXIT
# Dumps the logs of the session, once, for a failure's reader.
show_logs() {
  [ "${LOGS_SHOWN:-}" ] && return
  LOGS_SHOWN=1
  local log
  for log in "$W"/*.log; do
    echo "---- $(basename "$log") (last lines)"
    tail -n 25 "$log"
  done
}
fail() {
  echo "FAIL: $*"
  FAILED=$((FAILED + 1))
  show_logs
}
pass() { echo "PASS: $*"; }
# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds; false after SECONDS.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  while ! "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$end" ]; then
      echo "  (waited ${seconds} s for: $what)"
      return 1
    fi
    sleep 0.05
  done
}
# What the program's windows show (tests/wayland/probe.py).
probe() { as_user python3 "$WAYLAND_TESTS/probe.py" "$PROBE"; }
probe_shows() { probe | grep -qF -- "$1"; }
log_has() { grep -qF -- "$2" "$W/$1"; }

# The development backend (a table of six words), on the private loopback.
start_backend() {
  start backend.log "$BUILD/tools/dev-backend" --port 0 --log-requests
  wait_for 20 "the development backend listens" log_has backend.log "listening on" || return 1
  BACKEND_URL=$(sed -n 's/^dev-backend listening on //p' "$W/backend.log" | head -1)
}
# The program, started as a user starts it, with its probe; waits until its settings window shows (no
# tray in these sessions: the window stands in for the menu).
start_program() {
  # Its debug lines too (QUORVELLE_DEBUG), which the cases read, and a line for each step of its start
  # (QUORVELLE_TRACE_STARTUP), so that a start that never ends shows in the log where it stopped.
  start program.log env QUORVELLE_BACKEND_URL="$BACKEND_URL" QUORVELLE_TEST_PROBE="$PROBE" QUORVELLE_DEBUG=1 \
    QUORVELLE_TRACE_STARTUP=1 "$PROGRAM" "$@"
  PROGRAM_PID=${PIDS[-1]}
  # A compositor still busy may take many seconds to list its globals; the program waits up to a minute.
  if ! wait_for 90 "the program is up (its settings window shows)" probe_shows "WINDOW Quorvelle Settings"; then
    show_program_threads
    return 1
  fi
  # Without its connection to the compositor every case that needs what only the compositor tells would
  # fail later, far from the cause.
  if grep -q "did not list its globals" "$W/program.log"; then
    fail "the program went on without its Wayland connection: the compositor did not list its globals"
  fi
}
# Where each thread of a program that did not come up stands, and of the X server and compositor it needs:
# the kernel's word for what each waits in, and its stack where gdb is there to read it.
show_program_threads() {
  local pid
  if ! kill -0 "$PROGRAM_PID" 2>/dev/null; then
    echo "  the program (pid $PROGRAM_PID) has ended"
  else
    show_threads "$PROGRAM_PID" "the program"
  fi
  for pid in $(pgrep -x Xwayland) $(pgrep -x sway); do show_threads "$pid" "$(cat /proc/"$pid"/comm)"; done
}
# show_threads PID NAME
show_threads() {
  local task
  echo "  $2's threads (pid $1): name, state, what the kernel has it wait in"
  for task in /proc/"$1"/task/*; do
    echo "    $(cat "$task/comm") $(sed 's/.*) //' "$task/stat" | cut -d' ' -f1) $(cat "$task/wchan" 2>/dev/null)"
  done
  command -v gdb >/dev/null || return
  # Frames without their arguments: a thread a line, then what it runs in.
  timeout 60 gdb -p "$1" -batch -ex "thread apply all bt 10" 2>/dev/null | grep -E '^(Thread|#)' |
    sed -E '/^#/s/ \(.*//; /^#/s/0x[0-9a-f]+ in //; s/^/    /' | head -90
}
# The popup shows TEXT.
popup_shows() { probe_shows "TEXT $1"; }
# The middle of the popup's first refined variant on the screen ("x y"), once it is in place: the X server
# has the popup's window where the program put it, and the probe shows the variant at the same place in two
# looks in a row (the popup is fitted to its reply after it shows it). A click before then may land outside
# the popup, which then closes. Status 1 when it is not in place within 30 s.
first_variant() {
  VARIANT_LOOK=""
  wait_for 30 "the popup's first variant in place" variant_in_place || return 1
  echo "$VARIANT_LOOK"
}
variant_in_place() {
  local now
  now=$(as_user python3 -c '
import json, socket, subprocess, sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); data = b""
while (chunk := s.recv(65536)): data += chunk
for window in json.loads(data)["windows"]:
    for widget in window["widgets"]:
        if widget.get("objectName") == "variantRow":
            info = subprocess.run(["xwininfo", "-id", str(window["id"])], capture_output=True, text=True).stdout
            field = lambda name: int(next(l.split(":")[1] for l in info.splitlines() if l.strip().startswith(name)))
            server = [field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")]
            if server != window["geometry"]: sys.exit(1)
            x, y, w, h = widget["geometry"]; print(x + w // 2, y + h // 2); sys.exit()
sys.exit(1)' "$PROBE" 2>/dev/null) || { VARIANT_LOOK=""; return 1; }
  [ "$now" = "$VARIANT_LOOK" ] && return 0
  VARIANT_LOOK=$now
  return 1
}

# --- steps most sessions share -------------------------------------------------------------------------------

# The session bus, where the accessibility bus's launcher and the keyring are found by D-Bus activation.
start_session_bus() {
  start dbus.log dbus-daemon --session --nofork --address="unix:path=$RT/bus"
  wait_for 20 "the session bus listens" test -S "$RT/bus" || return 1
  SESSION_ENV+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$RT/bus")
}
# The user's accessibility switch (org.a11y.Status IsEnabled), as a desktop's settings turn it on or off.
accessibility() {
  as_user busctl --user set-property org.a11y.Bus /org/a11y/bus org.a11y.Status IsEnabled b "$1"
}
# An unlocked keyring holding the user's Gemini key (refine asks for it; the development backend refines).
start_keyring() {
  echo pw | as_user gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null || return 1
  wait_for 20 "the keyring owns its name" as_user busctl --user status org.freedesktop.secrets || return 1
  as_user "$BUILD/tests/wayland-store-gemini-key" "AIza-test-key"
}
# Ends the test unless sway, XWayland, swaymsg and the test's own commands (the arguments) are installed.
need_sway_tools() {
  local tool
  for tool in sway Xwayland swaymsg xdpyinfo "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
  done
}
# Writes $HOMEDIR/sway.cfg: an output line for each argument ("HEADLESS-1 resolution 1280x800"), XWayland
# started by the first X client as sway does by default, focus not following the mouse, a keyboard that
# never repeats, then the test's own lines (its bindings, any further settings) from standard input.
write_sway_config() {
  local output
  {
    for output in "$@"; do
      echo "output $output"
    done
    cat <<'CONFIG'
xwayland enable
focus_follows_mouse no
# A key the test's keyboard holds while the machine is busy repeats neither its binding nor its letter.
input type:keyboard repeat_delay 60000
input type:keyboard repeat_rate 0
CONFIG
    cat
  } >"$HOMEDIR/sway.cfg"
}
# Headless sway with XWayland on the configuration the test wrote to $HOMEDIR/sway.cfg, with SWAY_OUTPUTS
# outputs from the start (default 1); the session's environment then names its displays. Done once XWayland
# answers: a first X client starts it once sway has its outputs in place, before any input device joins the
# seat. Started with sway, XWayland (22.1) set itself up while sway set up its outputs and the test's
# keyboard joined the seat, and now and then never finished: it went on asking sway for the events it
# still awaited, sway idle, and every X client (the program's first connection too) waited for good.
start_sway() {
  chown "$SESSION_UID" "$HOMEDIR/sway.cfg"
  start sway.log env WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS="${SWAY_OUTPUTS:-1}" WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman sway -c "$HOMEDIR/sway.cfg"
  wait_for 30 "sway listens, and XWayland's socket is there" test -S "$RT/wayland-1" -a -S /tmp/.X11-unix/X0 ||
    return 1
  SWAYSOCK=$(ls "$RT"/sway-ipc.*.sock | head -1)
  SESSION_ENV+=(WAYLAND_DISPLAY=wayland-1 DISPLAY=:0 SWAYSOCK="$SWAYSOCK" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway)
  wait_for 30 "sway has its ${SWAY_OUTPUTS:-1} outputs in place" sway_outputs_active "${SWAY_OUTPUTS:-1}" || return 1
  # An X client that waits for a server still starting is ended and asked again.
  if ! wait_for 60 "XWayland answers" as_user timeout 10 xdpyinfo; then
    local pid
    for pid in $(pgrep -x Xwayland) $(pgrep -x sway); do show_threads "$pid" "$(cat /proc/"$pid"/comm)"; done
    return 1
  fi
}
# sway_outputs_active N: sway has N outputs, each active with its mode set.
sway_outputs_active() {
  [ "$(as_user swaymsg -t get_outputs | python3 -c '
import json, sys
print(sum(1 for o in json.load(sys.stdin) if o.get("active") and (o.get("current_mode") or {}).get("width")))')" = "$1" ]
}
# A window of sway's tree: "NAME" (its title or application id) prints whether it is focused and its
# rectangle on the output.
window() { as_user swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if sys.argv[1] in (n.get("name"), n.get("app_id")):
        r = n["rect"]; print(n.get("focused"), r["x"], r["y"], r["width"], r["height"]); sys.exit()
    for c in n.get("nodes", []) + n.get("floating_nodes", []): walk(c)
walk(json.load(sys.stdin))' "$1"; }
is_focused() { window "$1" | grep -q '^True '; }
# The popup as the program's probe sees it: "ID X Y W H" (X root coordinates), nothing while hidden.
popup_window() { as_user python3 -c '
import json, socket, sys
s = socket.socket(socket.AF_UNIX); s.settimeout(5); s.connect(sys.argv[1]); d = b""
while (c := s.recv(65536)): d += c
for w in json.loads(d).get("windows", []):
    if any(x.get("objectName") == "popupView" for x in w.get("widgets", [])): print(w["id"], *w["geometry"])' "$PROBE"; }
popup_visible() { [ -n "$(popup_window)" ]; }
popup_hidden() { [ -z "$(popup_window)" ]; }
x_focus_is_none() { as_user xdotool getwindowfocus 2>&1 | grep -q -v '^[0-9]'; }
# The user's keyboard: a Wayland virtual keyboard that types what key() says ("+125 +20 -20 -125": Super+T;
# "m64": the modifiers' mask), in the session started so far.
start_keyboard() {
  coproc KEYS { setpriv --reuid="$SESSION_UID" --regid="$SESSION_UID" --clear-groups env -i "${SESSION_ENV[@]}" \
    "$KEYBOARD" 2>"$W/keyboard.log"; }
  PIDS+=("$KEYS_PID")
}
# The user's pointer: a Wayland virtual pointer device on a 1280x800 output (it gives the seat its pointer),
# moved and clicked by mouse() ("move X Y", "click", "wheel") through sway's own seat commands: a virtual
# pointer's absolute jumps also reach XWayland as relative motion, which puts X's pointer elsewhere at the
# next press.
start_pointer() {
  coproc MOUSE { setpriv --reuid="$SESSION_UID" --regid="$SESSION_UID" --clear-groups env -i "${SESSION_ENV[@]}" \
    "$POINTER" 1280 800 2>"$W/pointer.log"; }
  PIDS+=("$MOUSE_PID")
}
# One keyboard and one pointer for the whole session: no modifier held, the pointer at the top left.
start_input() {
  start_keyboard
  start_pointer
  key m0
  mouse move 5 5
}
mouse() {
  case $1 in
    move) as_user swaymsg -q seat - cursor set "$2" "$3" ;;
    click) as_user swaymsg -q seat - cursor press button1 && as_user swaymsg -q seat - cursor release button1 ;;
    wheel) as_user swaymsg -q seat - cursor press button5 && as_user swaymsg -q seat - cursor release button5 ;;
  esac || fail "sway did not do: $*"
}
key() {
  local answer=""
  echo "$*" >&"${KEYS[1]}"
  read -r -t 10 answer <&"${KEYS[0]}"
  [ "$answer" = ok ] || fail "the virtual keyboard did not type $*"
}
# has_keyboard LOG: the text editor writing $W/LOG (tests/wayland/text-editor.cpp) has the keyboard focus.
has_keyboard() { [ "$(grep '^FOCUS' "$W/$1" | tail -1)" = "FOCUS in" ]; }
# key_into LOG KEYS...: types KEYS (as key() takes them) once the text editor writing $W/LOG has the keyboard
# focus. A window just mapped has it only once the compositor has given it, later on a busy machine: keys
# typed before then reach whichever window had it, and a bound chord acts on that window's selection.
key_into() {
  local log=$1
  shift
  if ! wait_for 30 "the editor of $log has the keyboard" has_keyboard "$log"; then
    fail "the editor of $log never had the keyboard focus for the keys $*"
    return 1
  fi
  key "$@"
}

# refine_and_click_first_variant LOG REFINED REPLACED: on sway, Super+R (bound to `quorvelle --refine`) over
# the editor writing $W/LOG, which has "say hello there" with "hello" selected, then a click on the popup's
# first variant, which must replace the selection ("say Hello. there"); REFINED and REPLACED are the passes'
# sentences.
refine_and_click_first_variant() {
  local log=$1 refined=$2 replaced=$3 at
  key_into "$log" m64 +125 +19 -19 -125 m0 # Super+R
  if wait_for 30 "the popup shows the refined variants" popup_shows "Could you take a look: Hello."; then
    pass "$refined"
  else
    fail "the bound refine command showed no variants"
    probe
  fi
  if ! at=$(first_variant); then
    fail "the probe shows no variant row"
    return
  fi
  as_user xdotool mousemove $at click 1
  if wait_for 10 "the editor's text was replaced" log_has "$log" "TEXT say Hello. there"; then
    pass "$replaced"
  else
    fail "the variant clicked in the popup did not replace the selection"
  fi
}

# --- a Wayland-native terminal running a command (foot) -------------------------------------------------------

# start_terminal [kgx|gnome-terminal|konsole|dropdown]: foot, maximized (or GNOME's Console, kgx, or GNOME
# Terminal, whose server D-Bus starts; Konsole, Wayland-native, its menu and tab bars hidden; or foot under
# an application id of its own, "dropdown", as a scratchpad terminal is started), with a command that prints
# eight lines of "hello" (Console and GNOME Terminal: one; Konsole and "dropdown": sixty, a "hello" on every
# row of the window) and waits;
# SLEEP_PID is its sleep, TERMINAL_PID the terminal (GNOME Terminal's client, which waits for the command).
# What ends the
# sleep tells how it ended (130: an interrupt); once it has ended (end_terminal_command), what reached the
# terminal while it slept is in $W/pending byte for byte (^V is a byte like another there: no "literal
# next"; read until the terminal has sent nothing more for half a second, since a busy terminal hands on
# keys typed together one by one), and the next line the command reads, what the user typed or pasted after, in $W/typed.
start_terminal() {
  cat >"$W/command.sh" <<'COMMAND'
stty -iexten
for i in $(seq "$2"); do echo hello; done
sleep 1000
echo "sleep ended: $?" >"$1/sleep.status"
stty -icanon min 0 time 5
dd bs=4096 count=1 iflag=fullblock of="$1/pending.part" 2>/dev/null
mv "$1/pending.part" "$1/pending"
stty icanon
IFS= read -r line
printf '%s\n' "$line" >"$1/typed"
COMMAND
  case ${1:-foot} in
    kgx) start kgx.log kgx -- sh "$W/command.sh" "$W" 1 ;;
    gnome-terminal) start gnome-terminal.log gnome-terminal --wait -- sh "$W/command.sh" "$W" 1 ;;
    konsole)
      start konsole.log env QT_QPA_PLATFORM=wayland konsole --separate --hide-menubar --hide-tabbar \
        -e sh "$W/command.sh" "$W" 60
      ;;
    dropdown) start foot.log foot --app-id=dropdown --maximized --title=dropdown sh "$W/command.sh" "$W" 60 ;;
    *) start foot.log foot --maximized --title=term sh "$W/command.sh" "$W" 8 ;;
  esac
  TERMINAL_PID=${PIDS[-1]}
  wait_for 30 "the command in the terminal sleeps" pgrep -x sleep || return 1
  SLEEP_PID=$(pgrep -x sleep)
}
# Keys (evdev codes, as the sessions' keyboards take them): foot's search (Ctrl+Shift+R) for hello, committed
# with Return, which makes the match foot's selection (PRIMARY); foot's paste (Ctrl+Shift+V), then Return.
FOOT_FINDS_HELLO="+29 +42 +19 -19 -42 -29 +35 -35 +18 -18 +38 -38 +38 -38 +24 -24 +28 -28"
TERMINAL_PASTES_LINE="+29 +42 +47 -47 -42 -29 +28 -28"
sleep_lives() {
  if kill -0 "$SLEEP_PID" 2>/dev/null && [ ! -e "$W/sleep.status" ]; then
    pass "$1: the command in the terminal still runs"
  else
    fail "$1: the command in the terminal ended ($(cat "$W/sleep.status" 2>/dev/null))"
  fi
}
# Ends the command's sleep and checks what reached the terminal meanwhile: no ^C, no ^V.
end_terminal_command() {
  kill "$SLEEP_PID"
  wait_for 10 "the command goes on" test -e "$W/sleep.status"
  if ! wait_for 10 "the command kept what reached the terminal" test -e "$W/pending"; then
    fail "the command did not say what reached the terminal"
  elif grep -q $'[\x03\x16]' "$W/pending"; then
    fail "a copy or paste key reached the terminal: $(od -c "$W/pending" | head -3 | tr -s ' ')"
  else
    pass "no ^C and no ^V reached the terminal ($(wc -c <"$W/pending") other bytes did$(
      [ -s "$W/pending" ] && printf ': %s' "$(tr -c '[:print:]' '.' <"$W/pending" | head -c 40)"))"
  fi
}
# terminal_read_line TEXT: the line the command read after its sleep is TEXT.
terminal_read_line() {
  if wait_for 10 "the command read its line" test -s "$W/typed"; then
    [ "$(cat "$W/typed")" = "$1" ] && pass "the variant on the clipboard pastes into foot with Ctrl+Shift+V" ||
      fail "the terminal read $(od -c "$W/typed" | head -2 | tr -s ' ') in place of the variant"
  else
    fail "the command in foot read no line"
  fi
}

# foot_command_case: the user's requests over foot running a command (start_terminal first), the same on
# every desktop: nothing selected there anew (a selection made before in another application is not foot's),
# a selection made in foot, refine right after on the same words, a variant chosen for a new selection; the
# command never gets ^C or ^V, and the user's Ctrl+Shift+V pastes the variant. The test defines:
#   ask translate|refine      the user's request, as its desktop delivers it (the shortcut, or the command a
#                             desktop's shortcut runs)
#   user_keys STEP...         the user's keyboard (evdev steps: +CODE, -CODE)
#   reset_primary             PRIMARY set to "nothing yet", as another application's selection
#   primary_is TEXT           PRIMARY, as the desktop shares it, holds TEXT
#   clipboard                 what the user's clipboard holds
#   shows_earlier_selection   the popup shows the words of the selection made before in another application
#   back_to_terminal          what gives foot the keyboard again after the click on the variant (may be nothing)
# Status 1 when a step the next ones build on failed.
foot_command_case() {
  says_select_again() { probe_shows "Select the text again"; }
  select_in_foot() {
    reset_primary
    wait_for 5 "PRIMARY was reset" primary_is "nothing yet"
    user_keys $FOOT_FINDS_HELLO && wait_for 10 "foot selected hello" primary_is hello
  }
  clipboard_holds() { [ "$(clipboard)" = "$1" ]; }

  # 1. Nothing selected in foot anew.
  ask translate || return 1
  if wait_for 30 "the popup says to select again" says_select_again; then
    pass "a request over foot with nothing selected anew says to select the text again"
  else
    fail "the popup over foot did not say to select the text again"
    probe
  fi
  shows_earlier_selection && fail "the request over foot took another application's earlier selection"
  sleep_lives "a request with nothing selected"

  # 2. A selection made in foot (its search, then Return: the match is its PRIMARY) is read.
  select_in_foot || { fail "foot's search selected nothing"; return 1; }
  ask translate || return 1
  wait_for 30 "the popup translates hello" popup_shows "привет" && pass "the word selected in foot is translated" ||
    fail "the popup did not translate the word selected in foot"
  sleep_lives "a request over a selection in foot"

  # 3. Refine right after: PRIMARY has not changed, and no copy key may go to foot (Ctrl+C would interrupt
  #    the command).
  ask refine || return 1
  wait_for 30 "the popup says to select again" says_select_again &&
    pass "refine right after over foot sends no copy key and says to select again" ||
    fail "the popup did not say to select the text again for refine over foot"
  sleep_lives "a refine right after on the same words"

  # 4. Selected anew and refined: the variant goes to the clipboard, with no paste key into foot.
  select_in_foot || { fail "foot's search selected nothing the second time"; return 1; }
  ask refine || return 1
  if ! wait_for 30 "the popup shows the refined variants" popup_shows "Could you take a look: Hello."; then
    fail "refine over foot's new selection showed no variants"
    probe
    return 1
  fi
  local at
  at=$(first_variant) || { fail "the probe shows no variant row"; return 1; }
  as_user xdotool mousemove $at click 1
  wait_for 10 "the popup says how to paste" probe_shows "in a terminal, Ctrl+Shift+V" &&
    pass "a variant for foot goes to the clipboard, the popup saying how to paste it in a terminal" ||
    fail "the popup did not say how to paste the variant in a terminal"
  wait_for 10 "the clipboard holds the variant" clipboard_holds "Hello." ||
    fail "the clipboard does not hold the variant: '$(clipboard)'"
  sleep_lives "a variant chosen"

  # 5. What reached the terminal meanwhile: no ^C, no ^V. The user pastes with foot's own key.
  end_terminal_command
  back_to_terminal
  user_keys $TERMINAL_PASTES_LINE
  terminal_read_line "Hello."
}

# console_command_case: GNOME's Console (kgx, a VTE terminal) running a command (start_terminal kgx first),
# nothing selected there. Console turns its copy action off while nothing is selected and passes its copy
# key, Ctrl+Shift+C, on to the command as Ctrl+C: no copy key may go to it; the popup says to select the text
# again, and the command gets no ^C. The accessibility bus names Console once its window is active: a
# terminal by its role where Console shows its text there (48: GTK 4.18, VTE 0.80); Console 43 (Debian 12:
# GTK 4.8, VTE 0.70) shows neither its role nor its text, and only the compositor's application id tells
# what it is. The test defines ask (see foot_command_case); the command goes on sleeping (end_terminal_command
# tells what reached the terminal meanwhile).
console_command_case() {
  local version named="APPLICATION kgx terminal"
  version=$(dpkg-query -W -f '${Version}' gnome-console 2>/dev/null)
  [ "${version%%.*}" -lt 48 ] 2>/dev/null && named="APPLICATION kgx"
  names_console() { as_user "$BUILD/tests/wayland-atspi-text" 2>/dev/null | grep -qx "$1"; }
  wait_for 30 "the bus names Console ($named), active" names_console "$named" ||
    fail "the accessibility bus does not say '$named' of Console $version: $(
      as_user "$BUILD/tests/wayland-atspi-text" 2>&1 | head -1)"
  ask translate || return 1
  if wait_for 30 "the popup says to select again" probe_shows "Select the text again"; then
    pass "a request over Console $version with nothing selected says to select the text again"
  else
    fail "the popup over Console $version did not say to select the text again"
    probe
  fi
  sleep_lives "a request over Console with nothing selected"
}

# kwrite_alt_case DESKTOP: the desktop's Alt+T, bound through its GlobalShortcuts portal, over kwrite (a KDE
# editor with a menu bar) holding "hello", selected. The desktop's shortcut service takes the T and hands
# kwrite the Alt alone, down and up: on its own, that lone Alt puts kwrite's menu bar in keyboard mode,
# where the next letter typed opens a menu. The keys go as a hand types them: Alt and T down, the portal's
# Activated, then both up; a letter typed next must reach the text (Ctrl+S saves it for the test to read).
# Then the same four keys in one input batch, let go before the Activated reaches the program: once the
# program has logged what it did (a lone Alt follows where kwrite's menu bar took the keyboard, or none was
# needed), a letter typed next must reach the text too with `fast-release` as the second argument; without,
# that is measured, not checked. The test defines user_keys and user_batch, which sends its keys in one
# input batch (see foot_command_case); kwrite ends with the case.
kwrite_alt_case() {
  local desktop=$1 fast_release=${2:-}
  command -v kwrite >/dev/null || { fail "kwrite is missing (scripts/setup.sh installs it on Debian 13)"; return 1; }
  kwrite_text() { tr -d '\n' <"$W/kwrite.txt"; }
  kwrite_text_is() { [ "$(kwrite_text)" = "$1" ]; }
  names_kwrite() { as_user "$BUILD/tests/wayland-atspi-text" 2>/dev/null | grep -q "^APPLICATION kwrite"; }
  translate_presses() { grep -c 'shortcut "translate" was pressed' "$W/program.log"; }
  more_translate_presses_than() { [ "$(translate_presses)" -gt "$1" ]; }
  keys_followed() { grep -c "which has no symbol, followed the desktop's shortcut" "$W/program.log"; }
  local lone_alt="no lone Alt after the desktop's shortcut\|menu bar took the keyboard after the desktop's shortcut"
  lone_alt_decisions() { grep -c "$lone_alt" "$W/program.log"; }
  more_lone_alt_decisions_than() { [ "$(lone_alt_decisions)" -gt "$1" ]; }
  more_keys_followed_than() { [ "$(keys_followed)" -gt "$1" ]; }
  select_kwrite_line() { user_keys +107 -107 +42 +102 -102 -42; }  # End, Shift+Home
  printf 'hello\n' >"$W/kwrite.txt"
  chown "$SESSION_UID:$SESSION_UID" "$W/kwrite.txt"
  start kwrite.log env QT_QPA_PLATFORM=wayland kwrite "$W/kwrite.txt"
  local kwrite_pid=${PIDS[-1]} presses
  wait_for 60 "the bus names kwrite, the active application" names_kwrite ||
    { fail "kwrite did not start or took no focus"; kill "$kwrite_pid"; return 1; }
  select_kwrite_line || return 1
  presses=$(translate_presses)
  local followed decisions
  followed=$(keys_followed)
  decisions=$(lone_alt_decisions)
  user_keys +56 +20 || return 1
  wait_for 10 "the portal reported Alt+T" more_translate_presses_than "$presses" ||
    fail "Alt+T on $desktop did not reach the program as the portal's Activated"
  # Alt+T held until the program's key has gone out (a hand holds a chord for some 100 ms; the log says how
  # long the key took after the portal's Activated), then let go.
  wait_for 10 "the program's key went out" more_keys_followed_than "$followed" &&
    echo "  $(grep -o 'followed the desktop.s shortcut.*' "$W/program.log" | tail -1)"
  user_keys -20 -56 || return 1
  if wait_for 30 "the popup translates hello" popup_shows "привет"; then
    pass "Alt+T from $desktop's portal translates kwrite's selection"
  else
    fail "Alt+T from $desktop's portal did not translate kwrite's selection"
    probe
  fi
  # A letter typed next goes into the text, over the selection, and Ctrl+S saves it.
  user_keys +18 -18 +29 +31 -31 -29 || return 1
  if wait_for 10 "kwrite saved the typed letter" kwrite_text_is e; then
    pass "after $desktop's Alt+T a letter typed reaches kwrite's text (its menu bar did not take the keyboard)"
  else
    fail "after $desktop's Alt+T a letter typed did not reach kwrite's text: '$(kwrite_text)'"
  fi
  # The held Alt+T's decision first (a lone Alt where the program's key reached kwrite after the Alt's
  # release), then the next Alt+T.
  wait_for 10 "the program decided on a lone Alt after the held Alt+T" more_lone_alt_decisions_than "$decisions" &&
    echo "  held: $(grep -o "\($lone_alt\).*" "$W/program.log" | tail -1)"
  select_kwrite_line || return 1
  presses=$(translate_presses)
  decisions=$(lone_alt_decisions)
  user_batch +56 +20 -20 -56 || return 1
  wait_for 10 "the portal reported Alt+T" more_translate_presses_than "$presses"
  wait_for 10 "the program decided on a lone Alt" more_lone_alt_decisions_than "$decisions" &&
    echo "  let go at once: $(grep -o "\($lone_alt\).*" "$W/program.log" | tail -1)"
  user_keys +45 -45 +29 +31 -31 -29 || return 1
  if wait_for 10 "kwrite saved the typed letter" kwrite_text_is x; then
    if [ "$fast_release" = fast-release ]; then
      pass "after $desktop's Alt+T let go at machine speed a letter typed reaches kwrite's text"
    else
      echo "  MEASURED: $desktop's Alt+T let go at machine speed: a letter typed next still reaches kwrite's text"
    fi
  elif [ "$fast_release" = fast-release ]; then
    fail "after $desktop's Alt+T let go at machine speed kwrite's menu bar took the next letter: '$(kwrite_text)'"
  else
    echo "  MEASURED: $desktop's Alt+T let go at machine speed, before the portal's Activated reached the program: kwrite's menu bar took the next letter"
  fi
  # That request ends in a popup of its own (the word selected, or quick translate where the letter typed
  # replaced it first), which a busy machine shows late: it must not come up over the case after.
  answered_again() { popup_visible && ! popup_shows "привет"; }
  if more_translate_presses_than "$presses"; then
    wait_for 30 "the popup answers the second Alt+T" answered_again ||
      fail "the second Alt+T over kwrite showed no popup of its own"
  fi
  kill "$kwrite_pid"
}

#!/usr/bin/env bash
# The desktop's hot keys, end to end against real desktops, headless. The program runs on an Xvfb of its
# own (its selection and X11 hot keys) and on the desktop's session bus, as in a Wayland login with XWayland.
#
#   scripts/desktop-shortcuts-test.sh [--debian13]
#       On Debian 12: KWin 5.27 here, whose GlobalShortcuts portal answers and binds nothing (the program says
#       so, and its X11 hot key still opens the popup) and whose RemoteDesktop portal types the program's keys;
#       then, in the Debian 13 root of scripts/debian13.sh with the program the Debian 13 stage built there,
#       Plasma 6.3 and GNOME 48 (below). --debian13: the Debian 13 part only. On Debian 13: Plasma 6.3 and GNOME 48 here, with build/default.
#   scripts/desktop-shortcuts-test.sh --desktop NAME PROGRAM
#       One desktop, with the program at PROGRAM, on this system:
#       kwin5        KWin 5.27 (Debian 12): nothing is bound; the X11 hot key Alt+T still opens the popup
#       plasma6      KWin 6 with the KDE portal: the program registers its id, both shortcuts are bound with
#                    no dialog, the settings show the key the desktop reported, Alt+T pressed through KWin's
#                    fake input reaches the program as Activated and opens the popup
#       gnome48      gnome-shell 48 with the GNOME portal: the same, its consent dialog accepted by its own
#                    key (Alt+A, "_Add"); the program's next start is bound with no dialog
#       gnome48-stored  the same with a key the user stored in GNOME beforehand (Alt+Y for translate): no
#                    dialog; the program shows Alt+Y, and Alt+Y opens the popup
#       kwin5-keys   the program's keystrokes through the RemoteDesktop portal of KWin 5.27 (Debian 12), which
#                    grants a keyboard alone with no dialog: Ctrl+V pastes in a Wayland-native editor
#       gnome48-keys the same through GNOME 48's portal: the first keystroke brings its consent dialog, which the
#                    test refuses (Escape: the keystroke is dropped, the program told), then at the next run
#                    accepts with its own keys (Alt+I, Alt+S) as the user would; Ctrl+V pastes; the next
#                    run starts with the restore token kept in the settings, with no dialog, and pastes again
#                    (these two run tests/wayland/portal-keys.cpp, beside the program in the build)
# On Debian 13 (and in its root) the whole program then runs in a GNOME 48 session with XWayland
# (tests/wayland/gnome_session_test.sh): the consent to its shortcuts, Alt+T and Alt+R from the portal, the
# popup, a variant replacing the selection over the accessibility bus or pasted through the RemoteDesktop
# portal after its consent, and foot running a command, which no request interrupts or types into.
#
# Each desktop runs as the first process of private mount, pid and network namespaces with a private /tmp
# and /run: everything it started ends with it, and its X and Wayland displays are its own. Every wait is for a state, up to a limit. Needs root (or sudo).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
HELPERS="$ROOT/tests/support/desktop"
LIMIT="${QUORVELLE_DESKTOP_WAIT:-60}"  # seconds for one state

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=QUORVELLE_DEBIAN13_ROOT,QUORVELLE_DEBIAN_MIRROR,QUORVELLE_DESKTOP_WAIT \
    bash "${BASH_SOURCE[0]}" "$@"
fi

say() { echo "desktop-shortcuts [${DESKTOP:-}]: $*"; }
fail() {
  echo "desktop-shortcuts [${DESKTOP:-}]: FAILED: $*" >&2
  exit 1
}

# wait_for WHAT COMMAND...: runs COMMAND until it succeeds, for up to $LIMIT seconds.
wait_for() {
  local what="$1" start=$SECONDS
  shift
  until "$@" >/dev/null 2>&1; do
    [ $((SECONDS - start)) -lt "$LIMIT" ] || fail "$what (waited $LIMIT s)"
    sleep 0.1
  done
}

# press_until WHAT PRESS CHECK: presses (command PRESS) and waits up to 5 s for CHECK, again and again,
# for up to $LIMIT seconds: the first key of a headless seat may be lost.
press_until() {
  local what="$1" press="$2" check="$3" start=$SECONDS
  until $check; do
    [ $((SECONDS - start)) -lt "$LIMIT" ] || fail "$what (pressed for $LIMIT s)"
    $press >>"$WORK/keys.log" 2>&1 || true
    local pressed=$SECONDS
    until $check || [ $((SECONDS - pressed)) -ge 5 ]; do sleep 0.1; done
  done
}

# --- one desktop, inside its own namespaces ----------------------------------------------------------------

in_log() { grep -qF "$1" "$WORK/program.log"; }
probe() { python3 "$HELPERS/probe.py" "$WORK/probe" "$@"; }

start_session_bus() {
  dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork >"$WORK/dbus.log" 2>&1 &
  wait_for "the session bus starts" test -S "$XDG_RUNTIME_DIR/bus"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
}

start_xvfb() {
  local fifo="$WORK/displayfd" number
  mkfifo "$fifo"
  # -noreset: the program's first look at the display is its only client for a moment, and a server that
  # resets when its last client leaves may refuse the next connection meanwhile.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
  read -r -t 10 number <"$fifo" || fail "Xvfb did not start"
  XDISPLAY=":$number"
}

# The program as the user starts it, on the Xvfb and the desktop's session bus, onboarding done.
start_program() {
  mkdir -p "$HOME/.config/quorvelle"
  echo '{"hasCompletedOnboarding":{"bool":true},"targetLanguage":{"string":"de"},"autoPlayPronunciation":{"bool":false}}' \
    >"$HOME/.config/quorvelle/settings.json"
  rm -f "$WORK/probe"
  program_env "$PROGRAM" >"$WORK/program.log" 2>&1 &
  # The background job is a subshell running the function; the program is its child.
  wait_for "the program starts" pgrep -P $! -x quorvelle
  PROGRAM_PID="$(pgrep -P $! -x quorvelle)"
  wait_for "the program is up" probe dump
}
program_env() {
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_CURRENT_DESKTOP -u XDG_SESSION_TYPE -u QT_LOGGING_RULES \
    DISPLAY="$XDISPLAY" QUORVELLE_TEST_PROBE="$WORK/probe" QUORVELLE_BACKEND_URL=http://127.0.0.1:9 QUORVELLE_DEBUG=1 "$@"
}

# The desktop entry that names the application id (the portal looks the id up among the desktop entries).
install_desktop_entry() {
  mkdir -p "$HOME/.local/share/applications"
  printf '[Desktop Entry]\nType=Application\nName=Quorvelle\nExec=%s\nNoDisplay=true\n' "$PROGRAM" \
    >"$HOME/.local/share/applications/com.quorvelle.app.desktop"
}

# What the settings window shows for the translate shortcut: the key the desktop reported, and the sentence
# that the desktop's settings change it. A second start of the program opens the running copy's settings.
expect_settings_show() {
  program_env "$PROGRAM" >>"$WORK/second.log" 2>&1 || fail "the second start did not hand over"
  wait_for "the settings show the desktop's key $1" probe text "$1"
  wait_for "the settings say the desktop changes it" probe contains "change it in the desktop's keyboard shortcut settings"
  say "the settings show the key the desktop bound ($1) and that the desktop's settings change it"
}

popup_shows() { probe object popupView; }

start_kwin() {
  export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland KDE_FULL_SESSION=true XDG_SESSION_DESKTOP=KDE
  export WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland
  dbus-update-activation-environment XDG_RUNTIME_DIR HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CURRENT_DESKTOP \
    XDG_SESSION_TYPE XDG_SESSION_DESKTOP KDE_FULL_SESSION WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
  # A copy: the packaged binary's file capability makes exec fail in a container.
  cp /usr/bin/kwin_wayland "$WORK/kwin_wayland"
  env -u QT_QPA_PLATFORM KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 "$WORK/kwin_wayland" --virtual --no-lockscreen \
    --socket wayland-test --width 1024 --height 768 >"$WORK/kwin.log" 2>&1 &
  wait_for "KWin listens" test -S "$XDG_RUNTIME_DIR/wayland-test"
}

start_gnome_shell() {
  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome WAYLAND_DISPLAY=wayland-g
  mkdir -p /run/dbus
  dbus-daemon --system --fork
  dbus-update-activation-environment XDG_RUNTIME_DIR HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CURRENT_DESKTOP \
    XDG_SESSION_TYPE XDG_SESSION_DESKTOP WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  gnome-shell --headless --wayland --no-x11 --virtual-monitor 1024x768 --wayland-display wayland-g \
    >"$WORK/shell.log" 2>&1 &
  # It starts with the overview up, which holds the keyboard and lets no shortcut through.
  local overview=(gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell
    --method org.freedesktop.DBus.Properties)
  # Closed once its start-up is over: the end of the start-up opens it again.
  wait_for "gnome-shell has started" grep -q "GNOME Shell started" "$WORK/shell.log"
  overview_closed() {
    "${overview[@]}.Set" org.gnome.Shell OverviewActive "<false>" >/dev/null 2>&1 &&
      "${overview[@]}.Get" org.gnome.Shell OverviewActive 2>/dev/null | grep -q false
  }
  wait_for "the overview closes" overview_closed
}

# A Wayland-native editor (tests/wayland/text-editor.cpp) with a word selected and, as from the user's
# earlier copy, a text on the clipboard; pasted: the text pasted over the word. Sets tests (the build's tests
# folder, beside the program's).
start_wayland_editor() {
  tests="$(dirname "$(dirname "$PROGRAM")")/tests"
  env QT_QPA_PLATFORM=wayland EDITOR_CLIPBOARD="pasted through the portal" \
    "$tests/wayland-text-editor" Notes "one word here" word >"$WORK/editor.log" 2>&1 &
  wait_for "the editor has the focus, the word selected" grep -q "^SELECTED word" "$WORK/editor.log"
}
pasted() { grep -q "^TEXT one pasted through the portal here" "$WORK/editor.log"; }

# One presser for the whole run (tests/support/desktop/press_mutter.py): chords go to it as lines.
start_mutter_presser() {
  mkfifo "$WORK/keys"
  python3 "$HELPERS/press_mutter.py" <"$WORK/keys" >>"$WORK/keys.log" 2>&1 &
  exec 7>"$WORK/keys"
}
mutter_press() { echo "$1" >&7; }

# What GNOME's consent dialog stores, stored beforehand: the user's own key for translate (Alt+Y).
seed_gnome_shortcuts() {
  local path=/org/gnome/settings-daemon/global-shortcuts/com.quorvelle.app/
  gsettings set "org.gnome.settings-daemon.global-shortcuts.application:$path" shortcuts \
    "[('translate', {'description': <'Translate the selected text'>, 'shortcuts': <['<alt>y']>}), ('refine', {'description': <'Refine the selected text'>, 'shortcuts': <['<alt>r']>})]"
  gsettings set org.gnome.settings-daemon.global-shortcuts applications "['com.quorvelle.app']"
}

run_desktop() {
  WORK="$(mktemp -d /tmp/desktop-shortcuts.XXXXXX)"
  export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  mkdir -p "$HOME" "$XDG_CACHE_HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  trap 'rc=$?; if [ $rc -ne 0 ]; then for f in program.log keys.log dbus.log kwin.log shell.log editor.log keys-refused.log keys-first.log keys-next.log; do [ -f "$WORK/$f" ] && sed "s/^/  $f: /" "$WORK/$f" | tail -n 40 >&2; done; fi; exit $rc' EXIT
  start_session_bus
  start_xvfb
  install_desktop_entry
  local started=$SECONDS
  case "$DESKTOP" in
    kwin5)
      start_kwin
      start_program
      wait_for "the program says the desktop bound nothing" in_log "answered and bound nothing"
      say "KWin 5.27's portal answered and bound nothing; the program says so"
      # The X11 hot keys stay: Alt+T on the program's X display opens the popup.
      press_until "Alt+T on X11 opens the popup" "env DISPLAY=$XDISPLAY xdotool key --clearmodifiers alt+t" popup_shows
      say "the X11 hot key Alt+T still opens the popup"
      ;;
    plasma6)
      start_kwin
      start_program
      wait_for "the desktop binds the shortcuts" in_log "the desktop bound the program's shortcuts: refine = Alt+R, translate = Alt+T"
      in_log "does not register application ids" && fail "the portal refused the application id"
      say "registered com.quorvelle.app; Plasma bound translate = Alt+T, refine = Alt+R"
      expect_settings_show "Alt+T"
      local protocols="$WORK/protocols"
      mkdir -p "$protocols"
      PKG_CONFIG=false python3 -m pywayland.scanner -i /usr/share/wayland/wayland.xml \
        /usr/share/plasma-wayland-protocols/fake-input.xml -o "$protocols" >/dev/null 2>&1
      press_until "Alt+T through KWin reaches the program and opens the popup" \
        "python3 $HELPERS/press_kwin.py $protocols 56+20" popup_shows
      in_log 'the desktop'"'"'s shortcut "translate" was pressed' || fail "the popup opened without Activated"
      say "Alt+T pressed through KWin's fake input came as Activated and opened the popup"
      ;;
    gnome48 | gnome48-stored)
      [ "$DESKTOP" = gnome48-stored ] && seed_gnome_shortcuts
      start_gnome_shell
      start_program
      start_mutter_presser
      local key=20 shown="Alt+T"
      if [ "$DESKTOP" = gnome48 ]; then
        wait_for "the program asks the desktop" in_log "asking it for the program's shortcuts"
        bound() { in_log "the desktop bound the program's shortcuts"; }
        press_until "the consent dialog is accepted by its own key (Alt+A)" "mutter_press 56+30" bound
      else
        key=21 shown="Alt+Y"
      fi
      wait_for "the desktop binds the shortcuts" in_log "translate = $shown"
      in_log "does not register application ids" && fail "the portal refused the application id"
      say "registered com.quorvelle.app; GNOME bound translate = $shown"
      expect_settings_show "$shown"
      press_until "$shown through mutter reaches the program and opens the popup" \
        "mutter_press 56+$key" popup_shows
      in_log 'the desktop'"'"'s shortcut "translate" was pressed' || fail "the popup opened without Activated"
      say "$shown pressed through mutter came as Activated and opened the popup"
      if [ "$DESKTOP" = gnome48 ]; then
        # The next start asks no consent again: GNOME binds what the user accepted at once.
        kill "$PROGRAM_PID"
        wait_for "the program ends" test ! -e "/proc/$PROGRAM_PID"
        start_program
        wait_for "the next start is bound without a dialog" in_log "translate = Alt+T"
        say "the next start of the program was bound without a dialog"
      fi
      ;;
    kwin5-keys)
      start_kwin
      # The portal as a session has it, up before the program asks: its KDE part, started with it, knows
      # KWin's outputs by then (asked in the same moment, it may find none and answer 2).
      dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
        org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.RemoteDesktop string:version >/dev/null
      kde_portal_up() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.impl.portal.desktop.kde | grep -q "boolean true"; }
      wait_for "the KDE portal is up" kde_portal_up
      start_wayland_editor
      # KWin 5.27's portal grants a session of input alone without asking (it asks only to share the
      # screen), and its RemoteDesktop version 1 keeps nothing for a next run.
      "$tests/wayland-portal-keys" ctrl+AB04 >"$WORK/keys-first.log" 2>&1 &
      local first=$!
      wait_for "the keystroke goes out through a started session" grep -q "^POSTED ctrl+AB04 started" "$WORK/keys-first.log"
      wait_for "Ctrl+V through the portal pastes in the editor" pasted
      wait "$first" || fail "the run did not type through a started session"
      grep -q "^FOCUS out" "$WORK/editor.log" && fail "a dialog took the focus"
      say "KWin 5.27's RemoteDesktop portal started with no dialog; Ctrl+V through it pasted in a Wayland-native editor"
      ;;
    gnome48-keys)
      start_gnome_shell
      start_mutter_presser
      start_wayland_editor
      # The first keystroke asks the user: the desktop's consent dialog takes the focus. A user who refuses
      # (Escape): the keystroke is dropped, and the program is told so it can say what to do.
      focus_outs() { grep -c "^FOCUS out" "$WORK/editor.log" || true; }
      "$tests/wayland-portal-keys" ctrl+AB04 >"$WORK/keys-refused.log" 2>&1 &
      local refused=$!
      wait_for "the keystroke starts the portal's session" grep -q "starting the desktop's remote-desktop" "$WORK/keys-refused.log"
      wait_for "the consent dialog takes the focus" grep -q "^FOCUS out" "$WORK/editor.log"
      local outs
      outs="$(focus_outs)"
      told_refused() { grep -q "^TROUBLE refused" "$WORK/keys-refused.log"; }
      press_until "the consent dialog is refused by Escape" "mutter_press 1" told_refused
      wait "$refused" && fail "a refused run said it typed"
      grep -q "^POSTED ctrl+AB04 refused" "$WORK/keys-refused.log" || fail "the refused keystroke was not posted"
      pasted && fail "a refused keystroke pasted"
      say "the consent dialog refused (Escape; $(grep -o "Start answered [0-9]*" "$WORK/keys-refused.log")): the keystroke was dropped and the program told"
      # The user accepts at the next start, with its own keys as the user would: Alt+I ("Allow Remote
      # _Interaction", off at first, which makes "_Share" sensitive), then Alt+S ("_Share"). "_Remember This
      # Selection" is ticked from the start when the program asks for a grant that persists, and stays so.
      "$tests/wayland-portal-keys" ctrl+AB04 >"$WORK/keys-first.log" 2>&1 &
      local first=$!
      wait_for "the keystroke starts the portal's session" grep -q "starting the desktop's remote-desktop" "$WORK/keys-first.log"
      dialog_again() { [ "$(focus_outs)" -gt "$outs" ]; }
      wait_for "the consent dialog takes the focus again" dialog_again
      mutter_press 56+23
      posted() { grep -q "^POSTED ctrl+AB04 started" "$WORK/keys-first.log"; }
      press_until "the consent dialog is accepted by its own keys (Alt+I, Alt+S)" "mutter_press 56+31" posted
      wait_for "Ctrl+V through the portal pastes in the editor" pasted
      wait "$first" || fail "the first run did not type through a started session"
      say "the consent dialog was accepted; Ctrl+V through the RemoteDesktop portal pasted in a Wayland-native editor"
      grep -q "its restore token is kept" "$WORK/keys-first.log" || fail "GNOME gave no restore token"
      # The next run starts the session with the restore token it kept in the settings: no dialog (the
      # editor keeps the focus), and its Ctrl+V pastes again.
      local focus_changes
      focus_changes="$(grep -c "^FOCUS" "$WORK/editor.log")"
      "$tests/wayland-portal-keys" ctrl+AB04 >"$WORK/keys-next.log" 2>&1 &
      local next=$!
      next_done() { grep -q "^POSTED" "$WORK/keys-next.log"; }
      wait_for "the next run types" next_done
      grep -q "^POSTED ctrl+AB04 started" "$WORK/keys-next.log" || fail "the next run did not type"
      [ "$(grep -c "^FOCUS" "$WORK/editor.log")" = "$focus_changes" ] || fail "the next run asked the user again"
      wait_for "the next run's Ctrl+V pastes" grep -q "^TEXT one pasted through the portalpasted through the portal here" "$WORK/editor.log"
      wait "$next" || fail "the next run did not type through a started session"
      say "the next run started with the kept restore token, without a dialog, and pasted again"
      ;;
    *) fail "no desktop called $DESKTOP" ;;
  esac
  say "passed in $((SECONDS - started)) s"
  if [ -n "${QUORVELLE_DESKTOP_VERBOSE:-}" ]; then sed 's/^/  program.log: /' "$WORK/program.log"; fi
}

# Runs one desktop in private namespaces (see above).
isolated() {
  # In a chroot (the Debian 13 root) the root is no mount point, and its mounts are private already.
  local propagation=private
  mountpoint -q / || propagation=unchanged
  unshare --mount --pid --net --fork --propagation "$propagation" bash -c '
    ip link set lo up
    mount -t proc proc /proc
    . "$(dirname "$0")/private-tmp.sh"
    private_tmp "$0" "$2"
    mount -t tmpfs -o mode=0755 tmpfs /run
    exec bash "$0" --desktop-here "$@"' "$ROOT/scripts/$(basename "${BASH_SOURCE[0]}")" "$@"
}

release() { (. /etc/os-release && echo "${VERSION_CODENAME:-}"); }

case "${1:-}" in
  --desktop-here)
    DESKTOP="$2" PROGRAM="$3"
    run_desktop
    ;;
  --desktop)
    [ $# -eq 3 ] || fail "usage: $0 --desktop NAME PROGRAM"
    isolated "$2" "$(readlink -f "$3")"
    ;;
  "" | --debian13)
    start=$SECONDS
    if [ "$(release)" = trixie ]; then
      for desktop in plasma6 gnome48 gnome48-stored gnome48-keys; do isolated "$desktop" "$ROOT/build/default/program/quorvelle"; done
      bash "$ROOT/tests/wayland/gnome_session_test.sh" "$ROOT/build/default"
    else
      if [ "${1:-}" != --debian13 ]; then
        isolated kwin5 "$ROOT/build/default/program/quorvelle"
        isolated kwin5-keys "$ROOT/build/default/program/quorvelle"
      fi
      # In the root the tree is /src and its Debian 13 build /src/build/default.
      bash "$ROOT/scripts/debian13.sh" bash -c 'for desktop in plasma6 gnome48 gnome48-stored gnome48-keys; do
        bash scripts/desktop-shortcuts-test.sh --desktop "$desktop" build/default/program/quorvelle || exit 1; done
        bash tests/wayland/gnome_session_test.sh build/default'
    fi
    echo "desktop-shortcuts: every desktop passed (in $((SECONDS - start)) s)"
    ;;
  *)
    fail "unknown argument $1 (see the head of $0)"
    ;;
esac

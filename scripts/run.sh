#!/usr/bin/env bash
# Sets up a fresh Debian 12 or 13 machine (packages, the optimised build) and starts Quorvelle on the
# current X11 desktop.
#
#   scripts/run.sh               with the local backend (quorvelle-backend), started along with it on its
#                                private socket unless one already runs there; it says which engines serve
#                                the target language of the settings
#   scripts/run.sh --backend URL against the backend at URL (QUORVELLE_BACKEND_URL set in the environment
#                                does the same)
#   scripts/run.sh --xvfb        no desktop at hand: a virtual X server with openbox and a trayer tray
#                                (reach it with x11vnc or xdotool); when no session bus is at hand, the
#                                program and its backend run on a bus of their own with a throw-away keyring,
#                                and what that bus and the services it starts write goes to a log file that
#                                the run names
#   scripts/run.sh --collector   analytics on, reported to tools/dizizoz-collector, started along with it
#                                on a free port of 127.0.0.1, which prints each event as it arrives
#                                (QUORVELLE_DIZIZOZ_API_KEY and QUORVELLE_DIZIZOZ_HOST set in the
#                                environment point the program at another analytics service)
#
# QUORVELLE_RUN_BUILD=FOLDER runs the build in FOLDER (e.g. build/default) as it is: no packages are
# installed and nothing is built.
#
# Quorvelle needs an X11 session (DISPLAY set; XKB and XTEST extensions) for its hot keys and for reading
# and replacing selections, a system tray for its menu (without one the settings window opens instead),
# and a Secret Service keyring (gnome-keyring or KWallet) to keep the Gemini key. Other arguments go to
# the program. Ctrl+C in the terminal, or Quit Quorvelle in its menu, ends the run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/setup.sh"

# Set when this script runs again inside the session bus of a --xvfb run (below): the descriptors of the
# terminal's output and error streams, which the bus's own output does not reach.
IN_SESSION="${QUORVELLE_RUN_IN_SESSION:-}"
unset QUORVELLE_RUN_IN_SESSION
if [ -n "$IN_SESSION" ]; then
  OUT="${IN_SESSION% *}" ERR="${IN_SESSION#* }"
  exec 1>&"$OUT" 2>&"$ERR" {OUT}>&- {ERR}>&-
fi
# Inside the session Ctrl+C (SIGINT) is ignored, which a shell cannot undo: the program and the backend
# get it back.
DEFAULT_INT=()
[ -z "$IN_SESSION" ] || DEFAULT_INT=(env --default-signal=INT)

XVFB=0
COLLECTOR=0
BACKEND="${QUORVELLE_BACKEND_URL:-}"
ARGS=()
RUN_ARGS=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --xvfb) XVFB=1; shift ;;
    --collector) COLLECTOR=1; shift ;;
    --backend)
      [ $# -ge 2 ] || { echo "run.sh: --backend needs an address, e.g. --backend https://api.quorvelle.app" >&2; exit 2; }
      BACKEND="$2"; shift 2 ;;
    *) ARGS+=("$1"); shift ;;
  esac
done

if [ "$XVFB" = 0 ] && [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: no X11 display (DISPLAY is not set). Quorvelle is a tray utility for an X11 desktop:" >&2
  echo "  start it from a desktop session (Xorg, or Xwayland with QT_QPA_PLATFORM=xcb)," >&2
  echo "  or run 'scripts/run.sh --xvfb' for a virtual display with openbox and trayer." >&2
  exit 1
fi

if [ -n "${QUORVELLE_RUN_BUILD:-}" ]; then
  BUILD="$(cd "$QUORVELLE_RUN_BUILD" && pwd)"
  [ -x "$BUILD/program/quorvelle" ] || { echo "run.sh: $BUILD has no program/quorvelle; build it first" >&2; exit 1; }
else
  quorvelle_install_packages
  # What is built and roughly how long it takes, said before ninja's step counter starts: a first build
  # compiles some 300 files (about 5 minutes on 8 idle cores, 6 s of one core each), longer on a busy machine; later runs
  # rebuild only what changed.
  cmake --preset release -S "$ROOT" >/dev/null
  if [ ! -x "$ROOT/build/release/program/quorvelle" ]; then
    STEPS="$(ninja -C "$ROOT/build/release" -t commands quorvelle quorvelle-backend dizizoz-collector | wc -l)"
    CORES="$(nproc)"
    MINUTES=$(((STEPS * 6 / CORES + 59) / 60))
    echo "run.sh: a first build of the optimised program and its local backend (build/release): $STEPS steps," \
      "roughly $MINUTES minutes on $CORES cores, longer on a busy machine; later runs rebuild only what changed"
  else
    echo "run.sh: building what changed in build/release"
  fi
  quorvelle_build release quorvelle quorvelle-backend dizizoz-collector
  BUILD="$ROOT/build/release"
fi

PIDS=()
PRIVATE_RUNTIME=""
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$PRIVATE_RUNTIME" ]; then rm -rf "$PRIVATE_RUNTIME"; fi
}
trap cleanup EXIT

# Starts tools/$1 on a free port of 127.0.0.1 and sets ADDRESS to where it listens; with "show" as $2 its
# output also goes to this terminal.
start_tool() {
  local name="$1" show="${2:-}" log
  log="$(mktemp)"
  if [ "$show" = show ]; then
    "$BUILD/tools/$name" --port 0 > >(tee "$log") &
  else
    "$BUILD/tools/$name" --port 0 >"$log" &
  fi
  PIDS+=($!)
  for _ in $(seq 100); do
    grep -q listening "$log" && break
    sleep 0.05
  done
  ADDRESS="$(sed -n "1s/^$name listening on //p" "$log")"
  rm -f "$log"
  [ -n "$ADDRESS" ] || { echo "run.sh: tools/$name did not start" >&2; exit 1; }
}

# Asks the local backend on socket $1 for the path $2; prints the answer, fails when nothing answers.
ask_backend() {
  curl --silent --fail-with-body --max-time 5 --unix-socket "$1" "http://localhost$2"
}

if [ -z "$IN_SESSION" ]; then
  if [ "$COLLECTOR" = 1 ]; then
    # Its lines go to this terminal: one per request, event and log record.
    start_tool dizizoz-collector show
    export QUORVELLE_DIZIZOZ_API_KEY="phc_collector" QUORVELLE_DIZIZOZ_HOST="$ADDRESS"
    echo "run.sh: analytics go to tools/dizizoz-collector at $ADDRESS"
  fi

  if [ "$XVFB" = 1 ]; then
    for tool in openbox trayer; do
      command -v "$tool" >/dev/null || {
        echo "run.sh --xvfb needs $tool: sudo apt-get install --no-install-recommends openbox trayer" >&2
        exit 1
      }
    done
    # The display, its window manager and its tray run in a session of their own, so that Ctrl+C in the
    # terminal reaches the program (which then quits) but not them: they end after it.
    FIFO="$(mktemp -u)"
    mkfifo "$FIFO"
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$FIFO" 2>/dev/null &
    PIDS+=($!)
    read -r -t 10 NUM <"$FIFO"
    rm -f "$FIFO"
    export DISPLAY=":$NUM"
    setsid openbox >/dev/null 2>&1 &
    PIDS+=($!)
    setsid trayer --edge top --align right --widthtype request --height 24 --transparent false >/dev/null 2>&1 &
    PIDS+=($!)
    sleep 1
    echo "run.sh: Quorvelle runs on the virtual display $DISPLAY (reach it with x11vnc or xdotool)"
  fi

  if [ "$XVFB" = 1 ] && [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    # A virtual display has no desktop session: it gets a session bus and a keyring of its own, kept in a
    # folder of its own under a random password (never the user's keyring), so that a Gemini key can be
    # saved and refining works. The backend starts on that bus too, where it can read the key. The bus,
    # the keyring and the services the bus starts (desktop portals) write to the log; the backend and the
    # program write to this terminal, where this script runs again inside the session.
    LOG="$(mktemp "${TMPDIR:-/tmp}/quorvelle-session.XXXXXX.log")"
    echo "run.sh: the virtual display's session bus, its keyring and the services they start write to $LOG"
    echo "run.sh: the virtual display has a keyring of its own; a Gemini key saved there lasts until Quorvelle ends"
    exec {OUT}>&1 {ERR}>&2
    # Ctrl+C is for the program and its backend, which set it back to quit (below): the bus's wrapper
    # then ends what the bus started and removes its folders, which a Ctrl+C would leave behind.
    trap '' INT
    RC=0
    QUORVELLE_RUN_IN_SESSION="$OUT $ERR" QUORVELLE_RUN_BUILD="$BUILD" \
      "$ROOT/scripts/with-session-bus.sh" bash "$ROOT/scripts/run.sh" "${RUN_ARGS[@]}" >>"$LOG" 2>&1 || RC=$?
    exit "$RC"
  fi
fi

if [ -z "$BACKEND" ]; then
  # The local backend, on the socket the program looks for: in the user's runtime folder, or in a folder
  # of this run's own when the session has none.
  if [ -z "${QUORVELLE_BACKEND_SOCKET:-}" ]; then
    RUNTIME="${XDG_RUNTIME_DIR:-}"
    if [ -z "$RUNTIME" ]; then
      RUNTIME="$(mktemp -d)"
      PRIVATE_RUNTIME="$RUNTIME"
    fi
    export QUORVELLE_BACKEND_SOCKET="$RUNTIME/quorvelle/backend.sock"
  fi
  if ask_backend "$QUORVELLE_BACKEND_SOCKET" /status >/dev/null 2>&1; then
    echo "run.sh: using the local backend that already runs on $QUORVELLE_BACKEND_SOCKET"
  else
    "${DEFAULT_INT[@]}" "$BUILD/backend/quorvelle-backend" &
    PIDS+=($!)
    BACKEND_PID=$!
    until ask_backend "$QUORVELLE_BACKEND_SOCKET" /status >/dev/null 2>&1; do
      kill -0 "$BACKEND_PID" 2>/dev/null || { echo "run.sh: quorvelle-backend did not start (see above)" >&2; exit 1; }
      sleep 0.05
    done
  fi
  # What it offers for the target language of the settings.
  SETTINGS="${XDG_CONFIG_HOME:-$HOME/.config}/quorvelle/settings.json"
  TARGET=""
  if [ -f "$SETTINGS" ]; then
    TARGET="$(tr -d ' \n' <"$SETTINGS" | grep -o '"targetLanguage":{"string":"[^"]*"' | sed 's/.*"\([^"]*\)"$/\1/' || true)"
  fi
  if [ -n "$TARGET" ]; then
    ask_backend "$QUORVELLE_BACKEND_SOCKET" "/status?target=$TARGET&format=text" | sed 's/^/run.sh: /' || true
  else
    # No language chosen yet: the first-start guide asks for it. What serves every language is said now,
    # what serves one language at the next run.
    echo "run.sh: no target language chosen yet (the first-start guide asks); the next run says what serves it," \
      "and $BUILD/backend/quorvelle-backend --check says it for every language"
    ask_backend "$QUORVELLE_BACKEND_SOCKET" "/status?target=en&format=text" |
      grep -v -e '^Words into' -e '^Sentences into' | sed 's/^/run.sh: /' || true
  fi
else
  export QUORVELLE_BACKEND_URL="$BACKEND"
fi

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-xcb}"
echo "run.sh: Quit Quorvelle in its tray menu, or press Ctrl+C here, to end the run"
"${DEFAULT_INT[@]}" "$BUILD/program/quorvelle" "${ARGS[@]+"${ARGS[@]}"}"

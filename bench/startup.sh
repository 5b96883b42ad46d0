#!/usr/bin/env bash
# What the program costs a user: time to tray-ready, memory at rest and after the first pronunciation,
# and the hot key to the dictionary entry on the screen, measured from outside on a private Xvfb with
# openbox and trayer, side by side with an anchor desktop dictionary (GoldenDict, when installed:
# apt-get install --no-install-recommends goldendict espeak-ng) in the same run.
#
#   bench/startup.sh [--runs N] [--popups N] [--idle-ms N] [--no-anchor] [--no-build] [--raw]
#                    [--first-session] [LABEL=PROGRAM]...
#
# --first-session measures a user's first minutes instead of a later day: every start with a fresh HOME
# (no copies of the dictionaries in short chunks yet, which the backend makes 20 s into its first session)
# and a cold file cache for what the programs read (the dictionaries, WordNet, espeak-ng's data, the
# programs themselves: evicted from the page cache file by file with posix_fadvise before each start,
# since dropping the whole machine's cache would disturb everything else on it).
#
# LABEL=PROGRAM adds a build of the program (default: quorvelle=build/release/program/quorvelle, built
# first); several compare builds, e.g. before=/tmp/old/program/quorvelle after=build/release/program/quorvelle.
# The program runs as an installed copy does: it starts its own quorvelle-backend (the one beside it in
# the build), which reads Debian's dictionaries (mueller7-dict, wordnet-base) and speaks with espeak-ng.
# GoldenDict gets the same dictionaries (Müller's and WordNet's dictd files: mueller7-dict, dict-wn) and
# the same voice (espeak-ng, played as its pronunciation when a popup opens, as the program's is).
# Each program runs once to warm the caches, then N times (default 9) in turns, each start with a HOME and
# a runtime folder of its own (a copy of what the first run left, as a user's are) opening --popups
# popups (default 5). Popup 1 asks "house"; then every even popup a word not asked before, every odd one
# the same word again. The word is selected in a window of the probe's own that has the keyboard focus,
# as a word the user selected in another application. The table shows medians:
#   ready      process start to its tray icon visible in trayer (ms)
#   cpu        processor time the program's threads ran until then (ms; what a busy machine does not change)
#   rss, pss   resident and proportional memory (MiB) of the program and what it started (its backend)
#              --idle-ms after that (default 2000 ms), at rest
#   thr, libs  the program's threads and shared objects mapped at that moment
#   shown      hot key to the popup window visible, first popup after start (ms)
#   ENTRY ON SCREEN: hot key to the first frame on the screen that shows the settled popup (its pixels
#   grabbed back to back from the X server), the table's main figures:
#     first    the first popup after start
#     new      a warm popup with a word not asked before
#     same     a warm popup with the word of the popup before
#   ui         processor time of the program's main thread for one warm popup, from the hot key until the
#              popup settled and its sound started (ms; what a busy machine changes least)
#   sound      hot key to the pronunciation heard on the run's PulseAudio sink (ms), first popup; "-"
#              without pulseaudio (apt-get install pulseaudio pulseaudio-utils)
#   after      resident memory (MiB) of the program and what it started, one second after the first popup
#              closed and its sound ended: after the first pronunciation; and the program's own
# The program's hot key is Alt+T, which takes the focused window's PRIMARY selection; the anchor's is
# Ctrl+C+C, which takes the clipboard (the same word). --raw prints every run's figures after the table
# (and, with STARTUP_PROBE_PICTURES=1, when each popup's picture changed). With STARTUP_PROBE_SMAPS=FOLDER
# the memory maps of each program and what it started are kept in FOLDER at the "after" moment
# (<pid>-<name>.smaps), to see what the memory is made of.
# A benchmark: never run as a test.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

RUNS=9
POPUPS=5
IDLE_MS=2000
ANCHOR=1
BUILD=1
RAW=0
FIRST_SESSION=0
PROGRAMS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS="$2"; shift 2 ;;
    --popups) POPUPS="$2"; shift 2 ;;
    --idle-ms) IDLE_MS="$2"; shift 2 ;;
    --no-anchor) ANCHOR=0; shift ;;
    --no-build) BUILD=0; shift ;;
    --raw) RAW=1; shift ;;
    --first-session) FIRST_SESSION=1; shift ;;
    *=*) PROGRAMS+=("$1"); shift ;;
    *) sed -n '2,49p' "${BASH_SOURCE[0]}" >&2; exit 2 ;;
  esac
done
[ ${#PROGRAMS[@]} -gt 0 ] || PROGRAMS=("quorvelle=$ROOT/build/release/program/quorvelle")
[ "$POPUPS" -ge 3 ] || { echo "startup.sh: --popups needs at least 3 (the first, a new word, the same)" >&2; exit 2; }

if [ "$BUILD" = 1 ]; then
  cmake --preset release -S "$ROOT" >/dev/null
  cmake --build "$ROOT/build/release" -j4 --target quorvelle quorvelle-backend startup-probe >/dev/null
fi
PROBE="$ROOT/build/release/bench/startup-probe"
[ -x "$PROBE" ] || { echo "startup.sh: $PROBE is missing (build the release preset)" >&2; exit 1; }
for entry in "${PROGRAMS[@]}"; do
  backend="$(dirname "${entry#*=}")/../backend/quorvelle-backend"
  [ -x "$backend" ] || { echo "startup.sh: ${entry#*=} has no quorvelle-backend beside it ($backend)" >&2; exit 1; }
done
for tool in Xvfb dbus-daemon openbox trayer; do
  command -v "$tool" >/dev/null || { echo "startup.sh: needs $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
DICTD=/usr/share/dictd
for file in mueller7.index mueller7.dict.dz; do
  [ -r "$DICTD/$file" ] || { echo "startup.sh: needs $DICTD/$file (apt-get install mueller7-dict)" >&2; exit 1; }
done
# The words asked: the first popup's, then for each further pair a new word and the same again.
WORDS=(house apple apple river river garden garden window window bread bread cloud cloud stone stone)
WORD_LIST="$(IFS=,; echo "${WORDS[*]}")"
SOUND=()
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
  SOUND=(--sound bench.monitor)
else
  echo "startup.sh: no sound server (apt-get install pulseaudio pulseaudio-utils adds the sound column)" >&2
fi
if [ "$ANCHOR" = 1 ]; then
  if ! command -v goldendict >/dev/null; then
    echo "startup.sh: no anchor (apt-get install --no-install-recommends goldendict adds GoldenDict)" >&2
  elif ! command -v espeak-ng >/dev/null; then
    echo "startup.sh: no anchor: GoldenDict's voice needs espeak-ng (apt-get install espeak-ng)" >&2
  else
    PROGRAMS+=("goldendict=$(command -v goldendict)")
    [ -r "$DICTD/wn.index" ] ||
      echo "startup.sh: GoldenDict gets no WordNet (apt-get install dict-wn), the program has it" >&2
  fi
fi

WORK="$(mktemp -d)"
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

FIFO="$WORK/display"
mkfifo "$FIFO"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$FIFO" 2>/dev/null &
PIDS+=($!)
read -r -t 10 NUM <"$FIFO"
export DISPLAY=":$NUM"
# The run's shared runtime folder: the session bus and the sound server; each program's start gets a
# runtime folder of its own (where the program's backend listens).
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# A desktop as the desktop tests have it: openbox with its built-in defaults and a trayer tray along the
# top edge (the probe waits until both hold their selections).
openbox --sm-disable --config-file "$ROOT/tests/support/qt/openbox.xml" >/dev/null 2>&1 &
PIDS+=($!)
trayer --edge top --align right --widthtype request --height 24 --transparent false >/dev/null 2>&1 &
PIDS+=($!)

# A session bus of the run's own, as a desktop has (the tray and the keyring are looked up on it).
dbus-daemon --session --nofork --print-address=1 >"$WORK/bus" 2>/dev/null &
PIDS+=($!)
# A sound server of the run's own that plays into nothing, so that a pronunciation plays as on a desktop.
if [ ${#SOUND[@]} -gt 0 ]; then
  mkdir -p "$WORK/pulse"
  HOME="$WORK/pulse" pulseaudio --daemonize=no --exit-idle-time=-1 -n --load="module-null-sink sink_name=bench" \
    --load="module-native-protocol-unix auth-anonymous=1" >/dev/null 2>&1 &
  PIDS+=($!)
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
fi
for _ in $(seq 100); do
  [ -s "$WORK/bus" ] &&
    { [ ${#SOUND[@]} -eq 0 ] || pactl info >/dev/null 2>&1; } && break
  sleep 0.05
done
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$WORK/bus")"

# GoldenDict's settings: Müller's and WordNet's dictd files (and no others), into the tray at start, the
# clipboard hot key Ctrl+C+C, espeak-ng as its voice, the popup's word pronounced when it opens, and no
# look for new releases (no network).
mkdir -p "$WORK/dictd"
for file in mueller7.index mueller7.dict.dz wn.index wn.dict.dz; do
  if [ -r "$DICTD/$file" ]; then ln -s "$DICTD/$file" "$WORK/dictd/$file"; fi
done
goldendict_config() {
  cat <<EOF
<config>
 <paths><path recursive="0">$WORK/dictd</path></paths>
 <programs>
  <program name="espeak-ng" id="2cf8b3a60f27e1ac812de0b57c148340" enabled="1" commandLine="espeak-ng %GDWORD%" type="0" icon=""/>
 </programs>
 <preferences>
  <enableTrayIcon>1</enableTrayIcon>
  <startToTray>1</startToTray>
  <closeToTray>1</closeToTray>
  <enableMainWindowHotkey>0</enableMainWindowHotkey>
  <enableClipboardHotkey>1</enableClipboardHotkey>
  <clipboardHotkey>Ctrl+C, Ctrl+C</clipboardHotkey>
  <enableScanPopup>1</enableScanPopup>
  <startWithScanPopupOn>0</startWithScanPopupOn>
  <pronounceOnLoadPopup>1</pronounceOnLoadPopup>
  <checkForNewReleases>0</checkForNewReleases>
 </preferences>
</config>
EOF
}

# The backend copies its large dictionaries into short chunks in its cache folder once, 20 s into its first
# session, and reads those from then on: the first run's HOME gets them as a user's has them after a first
# session. A backend of the program's own answers a few words into the run's target in that HOME until the
# copies are made (no partial file for 3 s once it has run 25 s; at most 3 min).
make_copies() {
  local home="$1" backend="$2" runtime="$WORK/copies-runtime" pid started
  mkdir -m 700 "$runtime"
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$runtime" \
    "$backend" --socket "$runtime/backend.sock" --target ru >/dev/null 2>&1 &
  pid=$!
  started=$SECONDS
  for _ in $(seq 100); do [ -S "$runtime/backend.sock" ] && break; sleep 0.1; done
  for word in "${WORDS[@]}"; do
    curl --silent --max-time 10 --unix-socket "$runtime/backend.sock" -H 'Content-Type: application/json' \
      -d "{\"text\":\"$word\",\"target\":\"ru\"}" http://localhost/translate >/dev/null || true
  done
  local quiet=0 copies="$home/.cache/quorvelle/dictionaries"
  while [ $((SECONDS - started)) -lt 180 ] && [ "$quiet" -lt 6 ]; do
    sleep 0.5
    if [ $((SECONDS - started)) -ge 25 ] && [ -d "$copies" ] &&
      ! find "$copies" -name '*.partial' | grep -q .; then
      quiet=$((quiet + 1))
    else
      quiet=0
    fi
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$runtime"
  echo "startup.sh: the backend's copies of its dictionaries: $(du -sh "$copies" 2>/dev/null | cut -f1)" >&2
}

# With --first-session: the files the programs read leave the page cache (those not mapped by a running
# process), as after a reboot or a fresh install.
evict_file_cache() {
  find /usr/share/dictd /usr/share/wordnet /usr/lib/x86_64-linux-gnu/espeak-ng-data \
    "$(dirname "$1")" "$(dirname "$1")/../backend" -type f -print0 2>/dev/null |
    python3 -c '
import os, sys
for path in sys.stdin.buffer.read().split(b"\0"):
    if not path:
        continue
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        continue
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)'
}

# One start of a program with a HOME and a runtime folder of its own: copies of what the label's first
# run left (its settings, GoldenDict's dictionary index), as a user's are the next day; with
# --first-session without the dictionaries' copies, and with a cold file cache.
RUN=0
run_one() {
  local label="$1" program="$2" template="$WORK/home-$1"
  RUN=$((RUN + 1))
  local home="$WORK/run-$RUN/home" runtime="$WORK/run-$RUN/runtime"
  mkdir -p "$WORK/run-$RUN"
  mkdir -m 700 "$runtime"
  if [ ! -d "$template" ]; then
    if [ "$label" = goldendict ]; then
      mkdir -p "$template/.config/goldendict"
      goldendict_config >"$template/.config/goldendict/config"
    else
      # Onboarding done, so that the program starts as it does every day: into the tray; the
      # pronunciation plays with the result (as by default).
      mkdir -p "$template/.config/quorvelle"
      echo '{"hasCompletedOnboarding":{"bool":true},"targetLanguage":{"string":"ru"},
        "autoPlayPronunciation":{"bool":true}}' >"$template/.config/quorvelle/settings.json"
    fi
  fi
  cp -a "$template" "$home"
  if [ "$FIRST_SESSION" = 1 ]; then
    rm -rf "$home/.cache/quorvelle"
    evict_file_cache "$program"
  fi
  local keys=alt+t
  [ "$label" != goldendict ] || keys=ctrl+c+c
  local status=0
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb \
    "$PROBE" --idle-ms "$IDLE_MS" --popup "$keys" --popups "$POPUPS" --words "$WORD_LIST" "${SOUND[@]}" \
    -- "$program" 2>>"$WORK/$label.err" || status=$?
  # The first run's folders are what the others start from.
  if [ ! -e "$template/.first" ]; then
    [ "$label" = goldendict ] || [ "$FIRST_SESSION" = 1 ] ||
      make_copies "$home" "$(dirname "$program")/../backend/quorvelle-backend"
    rm -rf "$template" && cp -a "$home" "$template" && touch "$template/.first"
  fi
  rm -rf "$WORK/run-$RUN"
  return "$status"
}

for entry in "${PROGRAMS[@]}"; do
  run_one "${entry%%=*}" "${entry#*=}" >/dev/null || true
done
for run in $(seq "$RUNS"); do
  for entry in "${PROGRAMS[@]}"; do
    label="${entry%%=*}"
    if ! run_one "$label" "${entry#*=}" >>"$WORK/$label.txt"; then
      echo "startup.sh: run $run of $label failed:" >&2
      tail -n 5 "$WORK/$label.err" >&2
    fi
  done
done

# The median of the fields whose names match the extended regular expression $1 in file $2, divided
# by $3, printed with format $4; "-" when there are none.
median() {
  { grep -Eo "\\b($1)=[^ ]*" "$2" 2>/dev/null || true; } | cut -d= -f2 | { grep -v '^-$' || true; } | sort -n |
    awk -v scale="${3:-1}" -v format="${4:-%.1f}" '{ v[NR] = $1 / scale }
      END { if (NR == 0) print "-"; else if (NR % 2) printf format "\n", v[(NR + 1) / 2];
            else printf format "\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# How many of those fields had no value ("-": nothing seen in time).
missing() {
  { grep -Eo "\\b($1)=-" "$2" 2>/dev/null || true; } | wc -l
}

echo "medians of $RUNS runs of $POPUPS popups on $DISPLAY (Xvfb, openbox, trayer), at rest after $IDLE_MS ms;"
[ "$FIRST_SESSION" = 0 ] ||
  echo "a first session: each start with a fresh HOME (no dictionary copies) and a cold file cache;"
echo "times in ms; memory in MiB, of the program and its backend (own: the program alone)"
row() { printf '%-11s %6s %6s %5s %5s %4s %5s %6s | %6s %6s %6s | %5s %6s %6s %6s\n' "$@"; }
row "" "" "" "" "" "" "" "" "" "entry" "" "" "" "" ""
row program ready cpu rss pss thr libs shown first new same ui sound after own
for entry in "${PROGRAMS[@]}"; do
  label="${entry%%=*}"
  f="$WORK/$label.txt"
  row "$label" \
    "$(median ready_ms "$f")" "$(median ready_cpu_ms "$f")" "$(median all_rss_kib "$f" 1024)" \
    "$(median all_pss_kib "$f" 1024)" "$(median threads "$f" 1 %.0f)" "$(median libs "$f" 1 %.0f)" \
    "$(median popup1_ms "$f")" "$(median entry1_ms "$f")" \
    "$(median 'entry([02468]|[1-9][0-9]*[02468])_ms' "$f")" \
    "$(median 'entry([3579]|[1-9][0-9]*[13579])_ms' "$f")" \
    "$(median 'ui([2-9]|[1-9][0-9]+)_cpu_ms' "$f")" "$(median sound1_ms "$f")" \
    "$(median after_all_rss_kib "$f" 1024)" "$(median after_rss_kib "$f" 1024)"
  lost="$(missing 'popup[0-9]+_ms|entry[0-9]+_ms' "$f")"
  [ "$lost" = 0 ] || echo "  $label: $lost popups or entries not seen settled in time (left out)"
  if [ ${#SOUND[@]} -gt 0 ] && [ "$(missing sound1_ms "$f")" != 0 ]; then
    echo "  $label: no pronunciation heard in $(missing sound1_ms "$f") of $RUNS first popups" \
      "(playback stream opened after $(median stream1_ms "$f") ms)"
  fi
done
if [ "$RAW" = 1 ]; then
  for entry in "${PROGRAMS[@]}"; do
    echo "${entry%%=*}:"
    cat "$WORK/${entry%%=*}.txt" 2>/dev/null || true
    grep -h "^popup window" "$WORK/${entry%%=*}.err" 2>/dev/null || true
  done
fi

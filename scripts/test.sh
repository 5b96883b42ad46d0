#!/usr/bin/env bash
# Sets up a fresh Debian 12 or 13 machine (packages, builds) and runs every test:
#   0. the layering of the includes (and the check's own self-test), clang-format on the changed files,
#      room on the disk for a whole run,
#   1. unit and widgets tests of the default build,
#   2. x11 tests, each under an Xvfb of its own,
#   2b. wayland tests: the program in headless sway, mutter and KWin 5.27 sessions with XWayland
#      (tests/wayland/),
#   3. crash tests, then short libFuzzer runs of the Mach-O, ELF and crash report readers (clang),
#   3b. secret-store tests against a real gnome-keyring on a private D-Bus session,
#   4. unit, crash, keyring and x11 tests of the AddressSanitizer + UndefinedBehaviorSanitizer build (leaks
#      that system libraries keep are suppressed by scripts/lsan.supp; only those labels are built),
#   5. concurrency stress tests of the ThreadSanitizer build (only their targets are built),
#   6. the optimised (release) build, which users run (warnings are errors there too), and its unit tests
#      (its only tests),
#   7. the Debian package made from it, checked, installed on this machine, its program started from its
#      menu entry and translating through the installed backend, and removed (scripts/install-test.sh),
#   8. on Debian 12: the default build and its unit and widgets tests on Debian 13 too, in a root that
#      scripts/debian13.sh makes with debootstrap once (outside the clone) and reuses, and the program in a
#      headless KWin 6 session there (tests/wayland/kwin_session_test.sh); then the release
#      build there and its Debian package for Debian 13, tested there as in 7, and installed with apt and
#      started in a fresh minimal Debian 13 root (scripts/package-test.sh),
#   9. the desktop's hot keys, headless (scripts/desktop-shortcuts-test.sh): on Debian 12, KWin 5.27, whose
#      GlobalShortcuts portal binds nothing (the X11 hot keys stay); Plasma 6.3 and GNOME 48 (in the Debian 13
#      root on Debian 12), whose portals bind the program's shortcuts, which the settings show and whose keys
#      reach the program; and the program's keystrokes through the RemoteDesktop portals of KWin 5.27 and
#      GNOME 48 (its consent dialog accepted once, its restore token kept for the next run); then the whole
#      program in GNOME 48 with XWayland, foot running a command beside it (tests/wayland/gnome_session_test.sh),
#   10. keystrokes through KWin 6.3's fake input, which KWin grants to the executable a desktop entry names
#      (tests/wayland/kwin6_keys_test.sh; in the Debian 13 root on Debian 12, with its build of stage 8).
# Stages that do not compete run side by side: after the default build, the builds of 4, 5 and 6 run one
# after another (at a lower priority) beside the default build's tests; the fuzz runs of 3 from the start;
# and the stages of 8 from the start as well, beside all of those (its package installed once 9 and 10 are
# done with the root). Every build compiles through ccache (scripts/ccache.sh; its cache outside the clone).
# This shell prints its own stages; each of the others (a lane) writes its output to build/test-logs/
# <lane>.log. When a stage fails, the last lines say which (and in which lane, whose log from that stage on
# is printed), and name the tests of that stage that failed. At the end a table gives each stage's start
# and length.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/setup.sh"
JOBS="$(nproc)"
# Where the lanes (below) write their output, their stages and their progress, and where every stage's time
# is kept.
LOGS="$ROOT/build/test-logs"
rm -rf "$LOGS"
mkdir -p "$LOGS"

# A stage runs in this shell, or in a lane: a list of stages that runs in the background, beside this
# shell's stages, from a function of its own, with its output in $LOGS/<lane>.log (the lane "main" is this
# shell). A lane says where it is in $LOGS/<lane>.stage (its stage) and $LOGS/<lane>.build (the build
# folder of its stage's tests), and what it finished in $LOGS/<lane>.marks (see await).
LANE=main
STAGE="set-up"
STAGE_BUILD=""  # the build folder of the stage's tests, when it runs ctest
RUN_START=$SECONDS
STAGE_START=$SECONDS
declare -A LANE_PID=()
stage() {
  stage_ended
  [ "$LANE" != main ] || check_lanes
  local where=""
  [ "$LANE" = main ] || where=", lane $LANE"
  echo "== $1 ==  (after $((SECONDS - RUN_START)) s$where)"
  STAGE="$1"
  STAGE_BUILD=""
  STAGE_START=$SECONDS
  echo "$STAGE" >"$LOGS/$LANE.stage"
  : >"$LOGS/$LANE.build"
}
# Keeps the time of the stage that ends, for the table at the end.
stage_ended() {
  [ "$STAGE" = "set-up" ] || printf '%s\t%s\t%s\t%s\n' "$LANE" "$((STAGE_START - RUN_START))" \
    "$((SECONDS - STAGE_START))" "$STAGE" >>"$LOGS/times"
}
tests_in() {
  STAGE_BUILD="$1"
  echo "$1" >"$LOGS/$LANE.build"
  cd "$1"
  shift
  quorvelle_ctest "$@"
}
# Starts the function $2 as the lane $1. The lane has a process group of its own, which ends with the run.
lane() {
  local name="$1" body="$2"
  : >"$LOGS/$name.marks"
  set -m
  (
    trap - EXIT
    LANE="$name"
    STAGE="set-up"
    exec >"$LOGS/$name.log" 2>&1 </dev/null
    "$body"
    stage_ended
  ) &
  LANE_PID[$name]=$!
  set +m
}
# In a lane: says that what the lane did so far includes $1.
mark() { echo "$1" >>"$LOGS/$LANE.marks"; }
# Waits until the lane $1 has marked $2 (or ended, when $2 is empty); fails as the lane failed, if it did.
await() {
  local name="$1" what="${2:-}" pid="${LANE_PID[$1]:-}"
  if [ -n "$pid" ] && ! { [ -n "$what" ] && grep -qxF "$what" "$LOGS/$name.marks"; }; then
    stage "(waiting for the lane $name${what:+ to finish $what})"
  fi
  while :; do
    if [ -n "$what" ] && grep -qxF "$what" "$LOGS/$name.marks"; then return 0; fi
    if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then
      lane_ended "$name"
      [ -z "$what" ] || grep -qxF "$what" "$LOGS/$name.marks" || {
        echo "test.sh: the lane $name ended before \"$what\"" >&2
        return 1
      }
      return 0
    fi
    sleep 1
  done
}
# Collects the exit status of the lane $1, which has ended; a lane that failed fails the run, reported as
# the stage where it failed.
lane_ended() {
  local name="$1" rc=0
  [ -n "${LANE_PID[$name]:-}" ] || return 0
  wait "${LANE_PID[$name]}" || rc=$?
  unset "LANE_PID[$name]"
  [ "$rc" -eq 0 ] || lane_failed "$name" "$rc"
}
# Fails the run as soon as a lane has failed (at the next stage of this shell).
check_lanes() {
  local name
  for name in "${!LANE_PID[@]}"; do
    kill -0 "${LANE_PID[$name]}" 2>/dev/null || lane_ended "$name"
  done
}
lane_failed() {
  local name="$1" rc="$2"
  STAGE="$(cat "$LOGS/$name.stage" 2>/dev/null || echo "set-up")"
  STAGE_BUILD="$(cat "$LOGS/$name.build" 2>/dev/null || true)"
  FAILED_LANE="$name"
  echo
  echo "== the stage \"$STAGE\" failed (lane $name; its whole log: $LOGS/$name.log); what it printed: =="
  # The log from the failed stage's heading on.
  awk -v heading="== $STAGE ==" 'index($0, heading) == 1 { out = 1 } out' "$LOGS/$name.log"
  return "$rc"
}
FAILED_LANE=""
# Each stage's start and length, in the order they started.
print_times() {
  echo "Each stage's start and length, in seconds after the run's start, and the lane it ran in:"
  sort -t "$(printf '\t')" -k2,2n "$LOGS/times" | awk -F '\t' '{ printf "  %5d %5d  %-8s %s\n", $2, $3, $1, $4 }'
}
# Ends the lanes that still run: every process of theirs, given 5 s to clean up after itself first (the
# Debian 13 root's processes end with the first of them, which only SIGKILL ends).
stop_lanes() {
  local pids=() pid name tries alive
  for name in "${!LANE_PID[@]}"; do pids+=("${LANE_PID[$name]}"); done
  [ ${#pids[@]} -gt 0 ] || return 0
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for ((tries = 0; tries < 50; tries++)); do
    alive=0
    for pid in "${pids[@]}"; do kill -0 -- "-$pid" 2>/dev/null && alive=1; done
    [ "$alive" -eq 1 ] || return 0
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
}
report() {
  local rc=$? ended=$SECONDS
  stop_lanes
  [ "$rc" -eq 0 ] && return
  echo
  print_times
  echo "== test.sh FAILED in the stage \"$STAGE\"${FAILED_LANE:+ (lane $FAILED_LANE)} (exit status $rc," \
    "after $((ended - RUN_START)) s of the run) =="
  if [ -n "$STAGE_BUILD" ]; then
    local failed
    failed="$(quorvelle_failed_tests "$STAGE_BUILD")"
    if [ -n "$failed" ]; then
      echo "Failed tests (their output is above; all of it in $STAGE_BUILD/Testing/Temporary/LastTest.log):"
      printf '  %s\n' $failed
    fi
  fi
}
trap report EXIT

# The lanes. The builds after the default one compile beside the default build's tests, a little less
# urgent than they (nice), one after another; the Debian 13 root's stages (on Debian 12) run beside all of
# them, and the fuzz runs (a few single compiles and runs of one core each) from the start.
build_lane() {
  renice -n 5 -p "$BASHPID" >/dev/null
  stage "AddressSanitizer + UndefinedBehaviorSanitizer build (its unit, crash, keyring and x11 tests)"
  quorvelle_build asan
  mark asan
  stage "ThreadSanitizer build (its concurrency stress tests)"
  quorvelle_build tsan tests_tsan
  mark tsan
  stage "the optimised (release) build, with its unit tests"
  quorvelle_build release
  mark release
}
fuzz_lane() {
  stage "Mach-O, ELF, compact-unwind and crash report reader fuzz runs (20 s each)"
  bash "$ROOT/tests/fuzz/run.sh" 20
}
debian13_lane() {
  local builds
  builds="$(bash "$ROOT/scripts/debian13.sh" --build-dir)"
  stage "Debian 13: the root (made once per machine, then reused) and its packages"
  bash "$ROOT/scripts/debian13.sh" --prepare
  stage "Debian 13: default build"
  nice -n 5 bash "$ROOT/scripts/debian13.sh" --build default
  stage "Debian 13: unit and widgets tests, the KWin 6 session"
  STAGE_BUILD="$builds/default"
  echo "$STAGE_BUILD" >"$LOGS/$LANE.build"
  bash "$ROOT/scripts/debian13.sh" --tests
  mark tests
  stage "Debian 13: the optimised (release) build of what the package holds"
  nice -n 5 bash "$ROOT/scripts/debian13.sh" --build release "${QUORVELLE_PACKAGE_TARGETS[@]}"
  # The package is installed in the root only once the hot-key tests have run there: its autostart entry
  # would start it in their sessions, and they change the root's packages too (scripts/debian13.sh).
  if ! grep -qxF desktop "$LOGS/main.marks"; then
    stage "(waiting for the hot-key tests to be done with the root)"
    until grep -qxF desktop "$LOGS/main.marks"; do sleep 1; done
  fi
  stage "Debian 13: the release build's package, installed and started there and in a fresh minimal root"
  bash "$ROOT/scripts/debian13.sh" --package
}
# A whole run writes about RUN_GIB GiB: the builds in build/ (about 13), and on Debian 12 the Debian 13
# root's build folders for this clone (about 5) and the root itself when it is new (about 3), beside caches that
# keep within a bound (ccache: 5 GiB on the host and in the root). A disk without that much room fails here,
# saying so, rather than half way through a build. QUORVELLE_TEST_DISK_GIB sets another amount (0: no check).
check_free_space() {
  local need="${QUORVELLE_TEST_DISK_GIB:-$RUN_GIB}" folder free
  [ "$need" -gt 0 ] || return 0
  [ "$DEBIAN13" -eq 0 ] || bash "$ROOT/scripts/debian13.sh" --forget-gone-clones
  for folder in "$ROOT/build" /var/cache; do
    free=$(($(df -Pk "$folder" | awk 'NR == 2 { print $4 }') / 1048576))
    echo "$folder: $free GiB free"
    if [ "$free" -lt "$need" ]; then
      echo "test.sh: a whole run needs about $need GiB free on the disk of $folder, which has $free GiB;" \
        "make room or set QUORVELLE_TEST_DISK_GIB" >&2
      return 1
    fi
  done
}
DEBIAN13=0
[ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" = trixie ] || DEBIAN13=1
RUN_GIB=$((DEBIAN13 ? 20 : 15))

: >"$LOGS/main.marks"
stage "layering of the includes"
bash "$ROOT/scripts/check-layering.sh"
bash "$ROOT/scripts/check-layering.sh" --self-test
stage "packages"
quorvelle_install_packages
stage "clang-format on the changed files"
bash "$ROOT/scripts/check-format.sh"
stage "free disk space"
check_free_space

lane fuzz fuzz_lane
[ "$DEBIAN13" -eq 0 ] || lane debian13 debian13_lane
stage "default build"
quorvelle_build default
lane builds build_lane
stage "unit and widgets tests"
tests_in "$ROOT/build/default" -L '^(unit|widgets)$' -j "$JOBS" --output-on-failure --no-tests=ignore
stage "x11 tests (own Xvfb each)"
tests_in "$ROOT/build/default" -L '^x11$' -j "$JOBS" --output-on-failure --no-tests=ignore
stage "wayland tests (headless sway, mutter and KWin with XWayland)"
tests_in "$ROOT/build/default" -L '^wayland$' -j 2 --output-on-failure --no-tests=error
stage "crash tests"
tests_in "$ROOT/build/default" -L '^crash$' -j "$JOBS" --output-on-failure --no-tests=ignore
stage "keyring tests (own D-Bus session and gnome-keyring each)"
tests_in "$ROOT/build/default" -L '^keyring$' -j "$JOBS" --output-on-failure --no-tests=error

await builds asan
stage "unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
STAGE_BUILD="$ROOT/build/asan"
(
  quorvelle_sanitizer_env unit
  tests_in "$ROOT/build/asan" -L '^unit$' -j "$JOBS" --output-on-failure --no-tests=ignore
)
stage "crash tests under AddressSanitizer + UndefinedBehaviorSanitizer"
STAGE_BUILD="$ROOT/build/asan"
(
  quorvelle_sanitizer_env unit
  tests_in "$ROOT/build/asan" -L '^crash$' -j "$JOBS" --output-on-failure --no-tests=error
)
stage "keyring and x11 tests under AddressSanitizer + UndefinedBehaviorSanitizer"
STAGE_BUILD="$ROOT/build/asan"
(
  quorvelle_sanitizer_env desktop
  tests_in "$ROOT/build/asan" -L '^(keyring|x11)$' -j "$JOBS" --output-on-failure --no-tests=error
)

await builds tsan
stage "concurrency stress tests under ThreadSanitizer"
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" \
  tests_in "$ROOT/build/tsan" -L '^tsan$' -j "$JOBS" --output-on-failure --no-tests=error

await builds release
stage "unit tests of the optimised build"
tests_in "$ROOT/build/release" -L '^unit$' -j "$JOBS" --output-on-failure --no-tests=error
stage "the Debian package: built, checked, installed, run from its menu entry, removed"
bash "$ROOT/scripts/install-test.sh" "$ROOT/build/release"

# The hot-key tests and KWin 6.3's need the Debian 13 root's default build (on Debian 12).
[ "$DEBIAN13" -eq 0 ] || await debian13 tests
stage "the desktop's hot keys: KWin 5.27 binding nothing, Plasma 6.3 and GNOME 48 binding through their portals; keystrokes through KWin 5.27's and GNOME 48's RemoteDesktop portals"
bash "$ROOT/scripts/desktop-shortcuts-test.sh"
stage "KWin 6.3: keystrokes into a Wayland-native editor through fake input granted by a desktop entry"
bash "$ROOT/tests/wayland/kwin6_keys_test.sh"
mark desktop
stage_ended
STAGE="the lanes' last stages"
await fuzz
[ "$DEBIAN13" -eq 0 ] || await debian13
echo "== every stage passed (in $((SECONDS - RUN_START)) s) =="
print_times

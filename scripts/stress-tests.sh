#!/usr/bin/env bash
# Runs the desktop, keyring and concurrency tests N times in a row and says which tests failed, and how often.
#   scripts/stress-tests.sh N [--load] [--preset default|asan|tsan] [--label LABEL] [--no-build] [-R regex]
#     --load      keeps every core busy meanwhile (as many busy loops as cores, nice 19, ended with the run)
#     --preset    the build to run (default: default). The default build runs the x11, keyring, wayland,
#                 tsan (the concurrency stress tests without the sanitizer, at full speed) and backend labels,
#                 the asan build the x11, keyring and backend labels, the tsan build the tsan label. "backend"
#                 is the unit tests of the backend's test program (its service, attack and secrets tests
#                 among them), which start real backends and their engines
#     --label     only this one of those labels
#     --no-build  runs the build as it is; otherwise the test executables of the labels are built first.
#                 For runs of several labels side by side on one build, each with --label: they keep their
#                 logs and their counts apart
#     -R          only the tests whose names match
# Each label runs as scripts/test.sh runs it (the wayland sessions two at a time, the others one a core).
# The output of each failing round stays in build/<preset>/stress/<labels>-round-<i>.log. Exit status 0 when
# no test failed in any round.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/setup.sh"

usage() {
  echo "usage: scripts/stress-tests.sh N [--load] [--preset default|asan|tsan] [--label LABEL] [--no-build]" \
    "[-R regex]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
ROUNDS="$1"
shift
[[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]] || usage
LOAD=0
PRESET=default
LABEL=""
BUILD_FIRST=1
FILTER=()
while [ $# -gt 0 ]; do
  case "$1" in
    --load) LOAD=1 ;;
    --preset) [ $# -ge 2 ] || usage; PRESET="$2"; shift ;;
    --label) [ $# -ge 2 ] || usage; LABEL="$2"; shift ;;
    --no-build) BUILD_FIRST=0 ;;
    -R) [ $# -ge 2 ] || usage; FILTER=(-R "$2"); shift ;;
    *) usage ;;
  esac
  shift
done
case "$PRESET" in
  default) LABELS=(x11 keyring wayland tsan backend) ;;
  asan) LABELS=(x11 keyring backend) ;;
  tsan) LABELS=(tsan) ;;
  *) usage ;;
esac
if [ -n "$LABEL" ]; then
  [[ " ${LABELS[*]} " == *" $LABEL "* ]] || {
    echo "stress-tests: the $PRESET build runs the labels ${LABELS[*]}" >&2
    exit 2
  }
  LABELS=("$LABEL")
fi
BUILD="$ROOT/build/$PRESET"
TAG="$(IFS=+ && echo "${LABELS[*]}")"

if [ "$BUILD_FIRST" = 1 ]; then
  quorvelle_install_packages
  (cd "$ROOT" && cmake --preset "$PRESET" >/dev/null)
fi
[ -f "$BUILD/build.ninja" ] || {
  echo "stress-tests: $BUILD is not configured (cmake --preset $PRESET)" >&2
  exit 1
}
# The test executables of the labels that run (tests_<folder>_<label>; the wayland sessions' tools,
# tests_wayland): what is built, and the executables whose absence fails a run.
TARGETS=()
for label in "${LABELS[@]}"; do
  if [ "$label" = wayland ]; then
    TARGETS+=(tests_wayland)
  elif [ "$label" = backend ]; then
    TARGETS+=(tests_backend_unit)
  else
    mapfile -t -O "${#TARGETS[@]}" TARGETS < <(ninja -C "$BUILD" -t targets all |
      sed -nE "s/^(tests_[A-Za-z]+_$label): .*/\\1/p")
  fi
done
if [ "$BUILD_FIRST" = 1 ]; then
  quorvelle_build "$PRESET" "${TARGETS[@]}"
fi
[ "$PRESET" = tsan ] && export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}"
[ "$PRESET" = asan ] && quorvelle_sanitizer_env desktop

LOOPS=()
end_load() {
  if [ ${#LOOPS[@]} -gt 0 ]; then
    kill "${LOOPS[@]}" 2>/dev/null || true
    wait "${LOOPS[@]}" 2>/dev/null || true
    LOOPS=()
  fi
}
trap end_load EXIT
if [ "$LOAD" = 1 ]; then
  for _ in $(seq "$(nproc)"); do
    nice -n 19 bash -c 'while :; do :; done' &
    LOOPS+=($!)
  done
  echo "stress-tests: ${#LOOPS[@]} busy loops running (pids ${LOOPS[*]})"
fi

# The tests that failed in a run, read from its output (ctest's list of failures, and the executables of
# these labels that were not built): runs side by side share the build's record of the last run.
failures_in() {
  sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) \(.*/\1/p' "$1"
  local missing
  missing="$(sed -n '/^These test executables were not built/,/^[^ ]/s/^  \(.*\)$/\1/p' "$1")"
  for name in $missing; do
    [[ " ${TARGETS[*]} " == *" $name "* ]] && echo "${name}_NOT_BUILT"
  done
  return 0
}

mkdir -p "$BUILD/stress"
rm -f "$BUILD/stress/$TAG"-round-*.log
declare -A FAILURES=()
cd "$BUILD"
# The backend's tests are unit tests of one program: picked by the names of its test suites.
backend_filter() {
  local suites
  suites="$("$BUILD/tests/tests_backend_unit" --gtest_list_tests | sed -nE 's/^([A-Za-z0-9_/]+)\.( .*)?$/\1/p' | paste -sd '|')"
  [ -n "$suites" ] || {
    echo "stress-tests: the backend's test program lists no tests" >&2
    exit 1
  }
  echo "^($suites)\\."
}
for round in $(seq "$ROUNDS"); do
  start=$SECONDS
  log="stress/$TAG-round-$round.log"
  : >"$log"
  failed=""
  for label in "${LABELS[@]}"; do
    jobs="$(nproc)"
    [ "$label" = wayland ] && jobs=2
    label_log="$(mktemp)"
    rc=0
    # A filter that leaves a label without tests is no failure.
    selection=(-L "^$label\$")
    [ "$label" = backend ] && selection=(-L '^unit$' -R "$(backend_filter)")
    quorvelle_ctest "${selection[@]}" ${FILTER[@]+"${FILTER[@]}"} -j "$jobs" --output-on-failure \
      --no-tests="$([ ${#FILTER[@]} -gt 0 ] && echo ignore || echo error)" >"$label_log" 2>&1 || rc=$?
    cat "$label_log" >>"$log"
    label_failed="$(failures_in "$label_log")"
    # Not one test named: ctest itself failed, or only executables of other labels were missing.
    if [ "$rc" -ne 0 ] && [ -z "$label_failed" ] && ! grep -q '^These test executables were not built' "$label_log"; then
      label_failed="(ctest itself on the $label label, exit status $rc)"
    fi
    rm -f "$label_log"
    failed="$failed${failed:+${label_failed:+$'\n'}}$label_failed"
  done
  if [ -z "$failed" ]; then
    rm -f "$log"
    echo "round $round/$ROUNDS: no failure ($((SECONDS - start)) s)"
  else
    echo "round $round/$ROUNDS: $(echo "$failed" | wc -l) failed ($((SECONDS - start)) s; $log):"
    while IFS= read -r name; do
      echo "  $name"
      FAILURES["$name"]=$((${FAILURES["$name"]:-0} + 1))
    done <<<"$failed"
  fi
done
end_load

echo
what="$ROUNDS rounds of the ${LABELS[*]} tests of the $PRESET build"
[ "$LOAD" = 1 ] && what="$what under load"
if [ ${#FAILURES[@]} -eq 0 ]; then
  echo "stress-tests: $what: no test failed"
  exit 0
fi
echo "stress-tests: tests that failed in $what:"
for name in "${!FAILURES[@]}"; do
  printf '%4d  %s\n' "${FAILURES[$name]}" "$name"
done | sort -rn
exit 1

#!/usr/bin/env bash
# Two clones of one commit build the same program: the resources compiled into it (the icon, the
# tutorial's animations, the shortcut texts) must not carry the dates of the files they hold, which a clone
# sets to the moment it was made. Runs the build's own resource compiler commands, as ninja has them for the
# program, on two copies of those files whose dates are a minute apart (as two clones a minute apart
# have them), in folders of different names, and compares what they write: the same bytes but for rcc's
# comments naming the source file, which the compiler drops.
#
# What it covers: every resource the program compiles in. The rest of a package built from two clones
# (the compiled code, whose source folder -ffile-prefix-map takes out, and the archive, whose dates
# SOURCE_DATE_EPOCH sets) scripts/install-test.sh checks by packing twice.
#
#   tests/program/reproducible_resources_test.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
BUILD="$(cd "$1" && pwd)"
SOURCE="$(cd "$2" && pwd)"
fail() {
  echo "reproducible-resources: FAILED: $*" >&2
  exit 1
}
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

mapfile -t COMMANDS < <(ninja -C "$BUILD" -t commands quorvelle | grep -E '(^|[ /])rcc ')
[ "${#COMMANDS[@]}" -ge 3 ] || fail "the program's build has ${#COMMANDS[@]} resource compiler commands, not 3"

BASE="$(date +%s)"
for clone in first second; do
  offset=0
  [ "$clone" = first ] || offset=60
  for command in "${COMMANDS[@]}"; do
    qrc="$(grep -oE '[^ ]+\.qrc' <<<"$command")"
    output="$(grep -oE -- '--output [^ ]+' <<<"$command" | cut -d' ' -f2)"
    [ -f "$qrc" ] || fail "no $qrc: build the program first"
    name="$(basename "$qrc" .qrc)"
    # The clone's copy of each file the list names, dated as that clone would date it.
    mkdir -p "$WORK/$clone/lists"
    sed "s|>$SOURCE/|>$WORK/$clone/src/|" "$qrc" >"$WORK/$clone/lists/$name.qrc"
    while read -r file; do
      copy="$WORK/$clone/src/${file#"$SOURCE"/}"
      mkdir -p "$(dirname "$copy")"
      cp "$file" "$copy"
      touch -d "@$((BASE + offset))" "$copy"
    done < <(grep -oE ">$SOURCE/[^<]+<" "$qrc" | tr -d '<>')
    # The same command, on the clone's list, writing into the clone's folder.
    clone_command="${command//"$qrc"/"$WORK/$clone/lists/$name.qrc"}"
    clone_command="${clone_command//"$output"/"$WORK/$clone/$name.cpp"}"
    bash -c "$clone_command" || fail "$clone_command"
    grep -v '^ *// ' "$WORK/$clone/$name.cpp" >"$WORK/$clone/$name.code"
  done
done
for command in "${COMMANDS[@]}"; do
  name="$(basename "$(grep -oE '[^ ]+\.qrc' <<<"$command")" .qrc)"
  cmp -s "$WORK/first/$name.code" "$WORK/second/$name.code" ||
    fail "the resources $name differ between two clones whose files are a minute apart: $(diff "$WORK/first/$name.code" "$WORK/second/$name.code" | head -n 4)"
done
echo "reproducible-resources: ${#COMMANDS[@]} resource lists compile to the same bytes in two clones a minute apart"

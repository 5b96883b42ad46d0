#!/usr/bin/env bash
# Runs a command on a D-Bus session bus of its own, with a keyring of its own (gnome-keyring, unlocked under
# a random password, its files in a throw-away folder), for a display that has no desktop session
# (scripts/run.sh --xvfb). XDG_RUNTIME_DIR is a folder of the run's own unless it is set.
#
# When the command ends, so does everything the run's bus started: the keyring, and the services that the
# bus activated for the command or for applications opened on the display meanwhile (a desktop document
# portal keeps a FUSE mount in the runtime folder while it runs). Then the mounts they leave under the
# throw-away folder are gone and the folder is removed. The exit status is the command's.
#
#   scripts/with-session-bus.sh command [arguments...]
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: scripts/with-session-bus.sh command [arguments...]" >&2; exit 2; }

SCRATCH="$(mktemp -d)" && [ -n "$SCRATCH" ] || { echo "with-session-bus: no temporary folder" >&2; exit 1; }
mkdir -m 700 "$SCRATCH/runtime" "$SCRATCH/keyring" || exit 1
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$SCRATCH/runtime}"

# The mount points under the throw-away folder, one a line (the kernel's table writes a space as \040).
mounts_under() {
  awk -v root="$1/" 'index($2, root) == 1 { print $2 }' /proc/self/mounts | sed 's/\\040/ /g'
}

RC=0
# shellcheck disable=SC2016
dbus-run-session -- bash -c '
  set -u
  bus_call() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@" 2>/dev/null
  }
  owner_pid() {
    bus_call org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" | sed -n "s/^ *uint32 //p"
  }
  head -c 18 /dev/urandom | base64 | XDG_DATA_HOME="$1" gnome-keyring-daemon --unlock --components=secrets \
    --daemonize >/dev/null
  shift
  status=0
  "$@" || status=$?

  # What the bus started: the services it activated run as its children; the keyring forked away from
  # this shell and holds its name on the bus.
  services=()
  daemon="$(owner_pid org.freedesktop.DBus)"
  if [ -n "$daemon" ]; then
    while read -r pid; do services+=("$pid"); done < <(pgrep -P "$daemon")
  fi
  keyring="$(owner_pid org.freedesktop.secrets)"
  [ -n "$keyring" ] && services+=("$keyring")
  if [ ${#services[@]} -gt 0 ]; then
    kill -TERM "${services[@]}" 2>/dev/null
    for _ in $(seq 100); do
      alive=()
      for pid in "${services[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
      [ ${#alive[@]} = 0 ] && break
      sleep 0.05
    done
    # Only those still running: the id of one that has ended may belong to another process by now.
    [ ${#alive[@]} = 0 ] || kill -KILL "${alive[@]}" 2>/dev/null
  fi
  exit "$status"' with-session-bus "$SCRATCH/keyring" "$@" || RC=$?

# A FUSE service that has ended has its mount taken down by its helper a moment later; one still there
# after that is taken down here, or the folder could not be removed.
for _ in $(seq 100); do
  [ -z "$(mounts_under "$SCRATCH")" ] && break
  sleep 0.05
done
while IFS= read -r mount; do
  [ -n "$mount" ] || continue
  fusermount3 -u -z "$mount" 2>/dev/null || fusermount -u -z "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null
done < <(mounts_under "$SCRATCH" | sort -r)
rm -rf "$SCRATCH" || echo "with-session-bus: could not remove $SCRATCH" >&2
exit $RC

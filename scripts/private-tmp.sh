# Sourced by the session tests that run in a private mount namespace: private_tmp PATH... mounts an empty
# tmpfs on /tmp there (the session's X sockets, locks and files see no other), and keeps each PATH that lies
# under /tmp (a clone made there, as a CI runner may do) reachable at its own path.
private_tmp() {
  local keep=() path top
  for path in "$@"; do
    case "$path" in
      /tmp/?*)
        top="${path#/tmp/}"
        keep+=("/tmp/${top%%/*}")
        ;;
    esac
  done
  if [ ${#keep[@]} -gt 0 ]; then mount --bind /tmp /mnt; fi
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  if [ ${#keep[@]} -gt 0 ]; then
    for top in "${keep[@]}"; do
      mountpoint -q "$top" && continue
      mkdir -p "$top"
      mount --bind "/mnt/${top#/tmp/}" "$top"
    done
    umount -l /mnt
  fi
}

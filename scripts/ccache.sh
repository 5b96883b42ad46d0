#!/usr/bin/env bash
# The compiler launcher of every preset (CMakePresets.json): compiles through ccache where it is
# installed, else runs the compiler itself. The cache is /var/cache/quorvelle/ccache, outside the clone and
# shared by every clone and preset on this machine (5 GiB at most), where this user may write there, and
# ccache's own default folder otherwise; CCACHE_DIR and CCACHE_MAXSIZE in the environment win. Paths stay
# as the build gives them (no base_dir: never rewritten to relative ones), so that __FILE__ and the debug
# information name the files where they are, as the crash reporter's tests expect. So a compile is found
# in the cache when it was made before in the same build folder: the same clone's build after its folder
# was removed, or on the Debian 13 root's builds (scripts/debian13.sh), any clone's, since there the tree
# is always /src.
command -v ccache >/dev/null 2>&1 || exec "$@"
if [ -z "${CCACHE_DIR:-}" ]; then
  cache=/var/cache/quorvelle/ccache
  if { [ -d "$cache" ] || mkdir -p "$cache" 2>/dev/null; } && [ -w "$cache" ]; then
    export CCACHE_DIR="$cache"
  fi
fi
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}" CCACHE_BASEDIR=
exec ccache "$@"

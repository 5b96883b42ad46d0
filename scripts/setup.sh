#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those missing), then configures and
# builds the given CMake preset (default: "default"), or only the targets named after it. Sourced or run
# by run.sh and test.sh.
set -euo pipefail

# What every supported release names alike. `clang`, `llvm` and `libclang-rt-dev` are each release's
# default LLVM (14 on Debian 12, 19 on Debian 13): the fuzz runs link libFuzzer from the runtime that
# matches the default clang.
PACKAGES_COMMON=(
  cmake ninja-build g++ pkg-config zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libsndfile1-dev libpulse-dev pulseaudio
  libcurl4-openssl-dev libhttp-parser-dev nlohmann-json3-dev libprotobuf-c-dev protobuf-c-compiler libsecret-1-dev
  libxcb1-dev libxcb-xkb-dev libxcb-xtest0-dev libxcb-xinput-dev libxcb-xfixes0-dev libxkbcommon-dev
  libxkbcommon-x11-dev libwayland-dev wayland-protocols plasma-wayland-protocols
  librlottie-dev xvfb xauth x11-xkb-utils xkb-data xdotool xclip fonts-dejavu-core fonts-noto-color-emoji
  dbus gnome-keyring clang libclang-rt-dev llvm clang-format openbox trayer tk curl openssl ca-certificates
  libunwind-dev iproute2 x11-utils libiberty-dev xterm stterm xcompmgr
  pulseaudio-utils xdg-desktop-portal fuse3 procps
)
# Every preset compiles through ccache (scripts/ccache.sh, its cache outside the clone).
PACKAGES_COMMON+=(ccache)
# The Wayland session tests: headless sway and mutter with XWayland, a Wayland-native Qt editor (Qt's
# Wayland platform), the virtual keyboard's protocol library, screenshots and Wayland clipboard tools, and a
# Wayland-native terminal.
PACKAGES_COMMON+=(sway xwayland mutter qt6-wayland libwayland-dev grim wl-clipboard foot)
# A VTE terminal, GNOME's Console (43), in the sway terminal test on Debian 12 (Debian 13's list below names it).
PACKAGES_BOOKWORM=(gnome-console)
# KDE's terminal, Wayland-native, in the sway test of terminals known by what they are (it passes its copy key
# on to the command as Ctrl+C while nothing is selected).
PACKAGES_COMMON+=(konsole)
# The KWin session test (tests/wayland/kwin_session_test.sh): KWin with its XWayland (5.27 on Debian 12, 6
# on Debian 13: both lists below name kwin-wayland), and its fake-input protocol for the test's input tool.
PACKAGES_COMMON+=(plasma-wayland-protocols)
# Wayland-native applications' text through the desktop's accessibility bus (AT-SPI): the library the
# program links, and the bus's launcher that the tests' sessions start.
PACKAGES_COMMON+=(libatspi2.0-dev at-spi2-core)
# The Debian package's build (cpack with dpkg-shlibdeps) and its checks (scripts/install-test.sh).
PACKAGES_COMMON+=(dpkg-dev lintian desktop-file-utils appstream python3)
# The local backend's libraries and engines: its HTTP server, WordNet's database, espeak-ng, and the
# bilingual dictionaries (FreeDict's, listed with the Debian package's in
# packaging/freedict-dictionaries.txt; Müller's English-Russian), Apertium's English-Spanish pair for
# sentences (both ways), its Spanish-Italian and Spanish-Portuguese pairs, whose dictionaries (read by
# lttoolbox's lt-proc) take a word into Italian and Portuguese through its Spanish translations, and CLD2 for
# telling the language of a text (libcld2-dev brings its runtime library, libcld2-0).
PACKAGES_COMMON+=(libmicrohttpd-dev libespeak-ng-dev espeak-ng-data wordnet-base mueller7-dict)
PACKAGES_COMMON+=(apertium apertium-eng-spa apertium-spa-ita apertium-es-pt lttoolbox libcld2-dev libcld2-0)
# Debian's spelling dictionaries of the targets that have a large one (Japanese has none, Hindi a small one),
# read through libhunspell: a translation that is no word of its target is not shown.
SPELLING_DICTIONARIES=(ru es fr de-de it pt-pt pt-br pl tr nl sv cs el ar id)
PACKAGES_COMMON+=(libhunspell-dev)
for dictionary in "${SPELLING_DICTIONARIES[@]}"; do PACKAGES_COMMON+=("hunspell-$dictionary"); done
unset dictionary
mapfile -t -O "${#PACKAGES_COMMON[@]}" PACKAGES_COMMON < <(
  grep -E '^[^#[:space:]]' "$(dirname "${BASH_SOURCE[0]}")/../packaging/freedict-dictionaries.txt")

# What a release names on its own, after its VERSION_CODENAME in /etc/os-release. The call-frame tests
# compare with llvm-dwarfdump of LLVM 16 or 17, whose text the dump tool prints (the default LLVM's is wrong
# on Debian 12 and differs in form on Debian 13; tests/DZCrashReporter/dwarf_cfi_files_test.cpp).
PACKAGES_BOOKWORM+=(llvm-16)
PACKAGES_TRIXIE=(llvm-17)
# The desktop hot-key tests (scripts/desktop-shortcuts-test.sh): on Debian 12, KWin 5.27 headless with its
# GlobalShortcuts portal (which binds nothing); on Debian 13, headless Plasma 6 (KWin, kglobalaccel and the
# KDE portal) and GNOME 48 (gnome-shell and the GNOME portal), with what the tests press keys through (KWin's
# fake input from Python over Wayland; mutter's remote-desktop D-Bus API) and what they seed settings with.
PACKAGES_BOOKWORM+=(kwin-wayland xdg-desktop-portal-kde qtwayland5 qt6-wayland)
PACKAGES_TRIXIE+=(
  kwin-wayland kglobalacceld xdg-desktop-portal-kde qt6-wayland gnome-shell xdg-desktop-portal-gnome
  dconf-gsettings-backend libglib2.0-bin python3-dbus python3-gi python3-pywayland python3-cffi-backend
  plasma-wayland-protocols libwayland-dev
)
# The GNOME 48 session test (tests/wayland/gnome_session_test.sh) and the KWin 6 session test: GNOME's own
# terminals, VTE ones (Console, and GNOME Terminal with its server started over D-Bus).
PACKAGES_TRIXIE+=(gnome-console gnome-terminal)
# The KWin 6 session test (tests/wayland/kwin_session_test.sh): a KDE editor with a menu bar, which a lone Alt
# puts in keyboard mode.
PACKAGES_TRIXIE+=(kwrite)

# Sets PACKAGES to what this system's release needs, or says which packages the build and the tests need
# and fails when the release is not one of those above.
quorvelle_packages() {
  local codename="" id="" version=""
  if [ -r /etc/os-release ]; then
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    id="$(. /etc/os-release && echo "${ID:-}")"
    version="$(. /etc/os-release && echo "${VERSION_ID:-}")"
  fi
  case "$id:$codename" in
    debian:bookworm) PACKAGES=("${PACKAGES_COMMON[@]}" "${PACKAGES_BOOKWORM[@]}") ;;
    debian:trixie) PACKAGES=("${PACKAGES_COMMON[@]}" "${PACKAGES_TRIXIE[@]}") ;;
    *)
      {
        echo "setup.sh: this is ${id:-an unknown system} ${version:-}${codename:+ ($codename)}; the set-up knows"
        echo "Debian 12 (bookworm) and Debian 13 (trixie) only. The build and the tests need these Debian"
        echo "packages, or what this system calls them:"
        printf '  %s\n' "${PACKAGES_COMMON[*]}" | fold -s -w 100 | sed '2,$s/^/  /'
        echo "and llvm-dwarfdump of LLVM 16 or 17 (Debian: llvm-16 or llvm-17) for the call-frame tests."
      } >&2
      return 1
      ;;
  esac
}

quorvelle_install_packages() {
  quorvelle_packages
  local missing=()
  local p
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What the Debian package holds (the install rules of packaging/CMakeLists.txt): the targets a build for the
# package alone needs (scripts/debian13.sh --package).
QUORVELLE_PACKAGE_TARGETS=(
  quorvelle quorvelle-backend quorvelle-espeak quorvelle_accessibility quorvelle_audio package_changelog
  package_manual
)

quorvelle_build() {
  local preset="${1:-default}"
  local targets=("${@:2}")
  local root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  cmake --preset "$preset" -S "$root" >/dev/null
  cmake --build "$root/build/$preset" -j "$(nproc)" ${targets[@]+--target "${targets[@]}"}
  if [ "$preset" = default ]; then
    # Short path for the developer tools of the default build: build/tools/<name>.
    ln -sfn default/tools "$root/build/tools"
  fi
}

# Exports the sanitizer options the asan build's tests run with: "unit" for the unit tests, "desktop" for the
# keyring and x11 tests (full unwinding on malloc, so that leak stacks reach the system libraries that
# scripts/lsan.supp names). Values already in the environment win.
quorvelle_sanitizer_env() {
  local root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  if [ "${1:-unit}" = desktop ]; then
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0}"
  else
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
  fi
}

# Runs ctest in the current build folder with the given arguments, forgetting the failures of an earlier run
# first, so that quorvelle_failed_tests names this run's only. A registered test executable that was not
# built fails the run whatever the filter: its tests cannot be listed, so ctest knows it only as one
# placeholder test without labels (gtest_discover_tests' <target>_NOT_BUILT), which a label filter leaves out.
quorvelle_ctest() {
  rm -f Testing/Temporary/LastTestsFailed.log
  local rc=0 missing
  ctest "$@" || rc=$?
  missing="$(ctest -N 2>/dev/null | sed -nE 's/^ *Test +#[0-9]+: ([A-Za-z0-9_.-]+)_NOT_BUILT$/\1/p')"
  if [ -n "$missing" ]; then
    echo "These test executables were not built, so none of their tests ran:"
    printf '  %s\n' $missing
    mkdir -p Testing/Temporary
    printf '0:%s_NOT_BUILT\n' $missing >>Testing/Temporary/LastTestsFailed.log
    [ "$rc" -ne 0 ] || rc=1
  fi
  return "$rc"
}

# The tests that failed in the last quorvelle_ctest run of build folder $1, one name a line.
quorvelle_failed_tests() {
  local log="$1/Testing/Temporary/LastTestsFailed.log"
  [ -f "$log" ] && sed -E 's/^[0-9]+://' "$log"
  return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  quorvelle_install_packages
  quorvelle_build "$@"
fi

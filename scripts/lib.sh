# Shared by scripts/run, scripts/test and the test stages. Source it.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SHARED_DIR="${VELMORA_SHARED_DIR:-$(cd "$ROOT/.." && pwd)/shared}"
BUILD="$ROOT/build"
JOBS="$(nproc)"
# Caches that outlive a clone (engines built from the Go module proxy, Wine prefix templates).
CACHE_DIR="${VELMORA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}"
export ROOT SHARED_DIR BUILD JOBS CACHE_DIR
export CCACHE_DIR="${CCACHE_DIR:-$CACHE_DIR/ccache}"

log() { printf '\n== %s\n' "$*"; }

_apt_updated=0
# need_packages PKG...: installs the Debian packages that are not installed yet.
need_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [ "$_apt_updated" -eq 0 ]; then
    $sudo apt-get update -qq
    _apt_updated=1
  fi
  log "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# minisign signs the updater tests' installers.
NATIVE_PACKAGES=(build-essential cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev
  nlohmann-json3-dev libcurl4-openssl-dev libgcrypt20-dev libbenchmark-dev zlib1g-dev
  libssl-dev openssl libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libbrotli-dev brotli minisign
  libyaml-cpp-dev)  # test-only: the mihomo configuration read back by its tests and fuzzer
# The desktop program embeds the interface, which npm builds (a node of any origin will do).
command -v npm >/dev/null || NATIVE_PACKAGES+=(nodejs npm)

# run_ctest DIR [CTEST ARGS...]: the tests of a build. A test that hangs
# (under Wine, a process left running holds the test's output open) fails
# after ten minutes with its output so far, and is run once more.
run_ctest() {
  local dir="$1"; shift
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 600 --repeat after-timeout:2 "$@"
}

# configure DIR [CMAKE ARGS...]: configures a Ninja build once; later calls reuse it.
configure() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  fi
}

# The optimised builds (the host's and the Windows release): -O2 without debug
# information, not CMake's -O3, at which GCC 12 reports a false -Wrestrict
# inside std::string's operator+ (GCC bug 105651), an error under -Werror.
RELEASE_FLAGS=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")

# configure_native: the host build in build/, shared by the program and most
# test stages; without debug information, which would cost a third of its
# compile time (the sanitizer build, build/asan, has it for backtraces).
configure_native() {
  configure "$BUILD" "${RELEASE_FLAGS[@]}" -DVELMORA_SHARED_DIR="$SHARED_DIR"
}

# The Windows cross build (mingw-w64) and Wine, which runs its programs. The
# program embeds the interface (npm, brotli) and takes the WebView2 SDK and
# brotli's decoder sources from crates.io (cargo: the machine's, else Debian's).
WINDOWS_PACKAGES=(cmake ninja-build ccache nlohmann-json3-dev g++-mingw-w64-x86-64-posix
  mingw-w64-tools libgcrypt-mingw-w64-dev wine wine64 googletest brotli python3 xvfb xauth)
command -v npm >/dev/null || WINDOWS_PACKAGES+=(nodejs npm)
command -v cargo >/dev/null || WINDOWS_PACKAGES+=(cargo)
# configure_windows DIR Debug|Release
configure_windows() {
  local type=(-DCMAKE_BUILD_TYPE=Debug)
  [ "$2" = Debug ] || type=("${RELEASE_FLAGS[@]}")
  configure "$1" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" "${type[@]}" \
    -DVELMORA_SHARED_DIR="$SHARED_DIR"
}
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
# fresh_wine_prefix DIR: a fresh copy of the machine's prefix template in DIR
# (ending the Wine server of an older DIR first). Creating a prefix takes
# several seconds, so one template is kept in $CACHE_DIR/wineprefix.
fresh_wine_prefix() {
  local dir="$1" template="$CACHE_DIR/wineprefix"
  if [ ! -f "$template/system.reg" ]; then
    log "creating the Wine prefix template"
    rm -rf "$template.new"
    mkdir -p "$(dirname "$template")"
    # Without 32-bit Wine, wineboot reports the missing syswow64 programs; the
    # 64-bit prefix is complete all the same.
    WINEDEBUG=-all WINEPREFIX="$template.new" "$WINE" wineboot --init || true
    WINEPREFIX="$template.new" "$WINESERVER" -w
    [ -f "$template.new/system.reg" ] || { echo "wineboot made no prefix" >&2; return 1; }
    rm -rf "$template"
    mv "$template.new" "$template"
  fi
  WINEPREFIX="$dir" "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$dir"
  cp -a "$template" "$dir"
}

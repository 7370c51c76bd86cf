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
  libbrotli-dev brotli minisign)
# The desktop program embeds the interface, which npm builds (a node of any origin will do).
command -v npm >/dev/null || NATIVE_PACKAGES+=(nodejs npm)

# configure DIR [CMAKE ARGS...]: configures a Ninja build once; later calls reuse it.
configure() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  fi
}

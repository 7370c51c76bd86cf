# Windows cross build (mingw-w64, statically linked) into build/windows, then
# every native test program under Wine through CTest's emulator.
source "$(dirname "$0")/../lib.sh"
need_packages cmake ninja-build ccache nlohmann-json3-dev \
  g++-mingw-w64-x86-64-posix mingw-w64-tools libgcrypt-mingw-w64-dev wine wine64 googletest

WIN_BUILD="$BUILD/windows"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

# Debug: a test build (asserts on, backtraces under Wine) that compiles
# faster than an optimised one.
configure "$WIN_BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SHARED_DIR="$SHARED_DIR"
cmake --build "$WIN_BUILD" -j "$JOBS"

# Creating a prefix takes several seconds, so one template is kept per machine
# and every run starts from a fresh copy of it.
export WINEDEBUG=-all
template="$CACHE_DIR/wineprefix"
if [ ! -f "$template/system.reg" ]; then
  log "creating the Wine prefix template"
  rm -rf "$template.new"
  mkdir -p "$(dirname "$template")"
  # Without 32-bit Wine, wineboot reports the missing syswow64 programs; the
  # 64-bit prefix is complete all the same.
  WINEPREFIX="$template.new" "$WINE" wineboot --init || true
  WINEPREFIX="$template.new" "$WINESERVER" -w
  [ -f "$template.new/system.reg" ] || { echo "wineboot made no prefix" >&2; exit 1; }
  rm -rf "$template"
  mv "$template.new" "$template"
fi
export WINEPREFIX="$WIN_BUILD/wineprefix"
"$WINESERVER" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
cp -a "$template" "$WINEPREFIX"

status=0
ctest --test-dir "$WIN_BUILD" --output-on-failure -j "$JOBS" || status=$?
# Ends the server of this prefix only (and anything a failed test left in it).
"$WINESERVER" -k 2>/dev/null || true
exit "$status"

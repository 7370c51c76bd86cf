# Windows cross build (mingw-w64, statically linked) into build/windows, then
# every native test program under Wine through CTest's emulator.
source "$(dirname "$0")/../lib.sh"
need_packages "${WINDOWS_PACKAGES[@]}"

WIN_BUILD="$BUILD/windows"

# Debug: a test build (asserts on, backtraces under Wine) that compiles
# faster than an optimised one.
configure_windows "$WIN_BUILD" Debug
cmake --build "$WIN_BUILD" -j "$JOBS"

export WINEDEBUG=-all
export WINEPREFIX="$WIN_BUILD/wineprefix"
fresh_wine_prefix "$WINEPREFIX"

status=0
run_ctest "$WIN_BUILD" || status=$?
# Ends the server of this prefix only (and anything a failed test left in it).
"$WINESERVER" -k 2>/dev/null || true
exit "$status"

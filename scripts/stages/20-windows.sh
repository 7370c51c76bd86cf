# Windows cross build (mingw-w64, statically linked) into build/windows, then
# every native test program under Wine through CTest's emulator; then the
# Windows shell's tests again against the optimised build that scripts/release
# ships (build/windows-release, which the release stage reuses): the optimiser
# can change what a fault does.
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

REL_BUILD="$BUILD/windows-release"
configure_windows "$REL_BUILD" Release
cmake --build "$REL_BUILD" -j "$JOBS" --target Velmora velmora_win32_shell_tests velmora-standin shell_driver
export WINEPREFIX="$REL_BUILD/wineprefix"
fresh_wine_prefix "$WINEPREFIX"
run_ctest "$REL_BUILD" -R '^(velmora_win32_shell_tests|win32_shell_test|webview2_loader_shipped)$' || status=$?
"$WINESERVER" -k 2>/dev/null || true
exit "$status"

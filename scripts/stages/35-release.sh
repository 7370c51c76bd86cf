# The Windows release, after the cross build and the engines: a test release
# cut by scripts/release as a maintainer cuts one (its own optimised build,
# build/windows-release) with a throw-away key and code-signing certificate
# (the engines go into its payload, never into the build folder, whose tests
# expect their fake engine) and judged by the updater, and its installer
# under Wine in a fresh prefix, run with the test helpers of that same
# optimised build.
source "$(dirname "$0")/../lib.sh"
source "$ROOT/scripts/engines.sh"
need_packages "${WINDOWS_PACKAGES[@]}" "${NATIVE_PACKAGES[@]}" nsis minisign jq xvfb xauth xdotool iproute2 osslsigncode

GO="$(find_go)"
if ! go_usable; then
  log "release: $("$GO" version) is older than go1.$GO_MIN_MINOR, so there are no Windows engines: no release to test"
  exit 0
fi
# Nothing to do after the engine stage.
build_engines linux
build_engines windows
if ! command -v node >/dev/null; then need_packages nodejs npm; fi
make_country_db

configure_native
cmake --build "$BUILD" -j "$JOBS" --target velmora-release-check
[ -f "$ROOT/icons/icon.ico" ] || { log "release: icons/icon.ico is missing"; exit 1; }

release_out="$BUILD/release-test"
bash "$ROOT/tests/release/release_test.sh" "$BUILD/velmora-release-check" "$release_out"

# The release's build: the program it packed, and the test helpers beside it.
WIN_BUILD="$BUILD/windows-release"
cmake --build "$WIN_BUILD" -j "$JOBS" --target velmora-cmd velmora-standin velmora-standin-next shell_driver \
  bcryptprimitives

export WINEDEBUG=-all WINEPREFIX="$WIN_BUILD/installer-prefix"
fresh_wine_prefix "$WINEPREFIX"
# Test prefixes only: the Windows engines need ProcessPrng, which Wine 8 lacks.
cp "$WIN_BUILD/tests/wine/bcryptprimitives.dll" "$WINEPREFIX/drive_c/windows/system32/"
version="$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
# A display for the installer's passive mode, which shows its progress.
VELMORA_XRAY="$XRAY_DIR/xray" VELMORA_CODESIGN_CERT="$release_out/codesign-test.pem" xvfb-run -a -s "-screen 0 1024x768x24" \
  bash "$ROOT/tests/release/installer_wine_test.sh" "$WINE" "$release_out/Velmora-$version-setup.exe" \
  "$WIN_BUILD/Velmora.exe" "$WIN_BUILD/velmora-cmd.exe" "$WIN_BUILD/tests/wine/velmora-standin.exe" \
  "$WIN_BUILD/tests/wine/shell_driver.exe" "$WIN_BUILD/tests/wine/velmora-standin-next.exe"

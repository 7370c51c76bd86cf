# The Windows release, after the cross build and the engines: a test release
# made by scripts/release with a throw-away key and code-signing certificate
# (the engines go into its payload, never into the build folder, whose tests
# expect their fake engine) and judged by the updater, and its installer
# under Wine in a fresh prefix.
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

WIN_BUILD="$BUILD/windows"
configure_windows "$WIN_BUILD" Debug
cmake --build "$WIN_BUILD" -j "$JOBS"
configure_native
cmake --build "$BUILD" -j "$JOBS" --target velmora-release-check

# The program's own files come from the cross build and icons/.
missing=""
for f in Velmora.exe WebView2Loader.dll WebView2-LICENSE.txt; do [ -f "$WIN_BUILD/$f" ] || missing+=" $f"; done
[ -f "$ROOT/icons/icon.ico" ] || missing+=" icons/icon.ico"
if [ -n "$missing" ]; then
  log "release: the Windows build lacks the program's files (missing:$missing)"
  exit 1
fi

release_out="$BUILD/release-test"
bash "$ROOT/tests/release/release_test.sh" "$WIN_BUILD" "$BUILD/velmora-release-check" "$release_out"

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

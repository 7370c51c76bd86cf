# The desktop program on a virtual display: clipboard, dialogs and the
# notification through GTK and GIO, then the program end to end
# (tests/desktop_test.sh): window, tray, second launches, and the clean-up on
# quit, termination signals and the end of the session.
source "$(dirname "$0")/../lib.sh"
need_packages "${NATIVE_PACKAGES[@]}" xvfb xauth dbus dbus-x11 imagemagick x11-utils \
  libglib2.0-bin libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libbrotli-dev brotli python3

configure_native
cmake --build "$BUILD" -j "$JOBS" --target velmora velmora_gui_tests x_close fake_session_manager
# The tests that need a display (clipboard, dialogs) or a session bus (the
# notification) skip without them elsewhere.
xvfb-run -a dbus-run-session -- "$BUILD/native/shell/gtk/velmora_gui_tests"
# In a network namespace of its own, so the program's start-up requests (rule
# pack, subscription) reach nothing beyond this machine.
isolate=(unshare --net --)
[ "$(id -u)" -eq 0 ] || isolate=(unshare --net --map-root-user --)
"${isolate[@]}" xvfb-run -a -s "-screen 0 1024x800x24" dbus-run-session -- \
  "$ROOT/tests/desktop_test.sh" "$BUILD" "$BUILD/screenshots"

#!/usr/bin/env bash
# End-to-end test of the desktop program on a virtual display. Run it inside
# `xvfb-run -a dbus-run-session -- tests/desktop_test.sh BUILD_DIR SCREENSHOT_DIR`.
# It starts BUILD_DIR/velmora with VELMORA_LOG_BRIDGE=1 and checks: the page
# answered get_settings through the bridge and drew its first frame (a
# screenshot of it is saved); the window's title, size and minimum size; a
# close request only hides it and the page becomes hidden (it stops drawing);
# second launches exit 0, bring it back without its taskbar entry and hand
# their link to the first instance, also behind silent peers on the hand-over
# socket; the tray's secondary activation and
# "Открыть" restore it; "Выход" and a termination signal both end the
# program with code 0 after switching the system proxy off, and so does the
# end of the desktop session; a link given at start reaches the page; no
# display is a fatal error with exit code 101.
set -euo pipefail

build="$1"
shots="$2"
velmora="$build/velmora"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$shots" "$work/data" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export LOCALAPPDATA="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export VELMORA_HOST_REGISTRY="$work/registry.json" VELMORA_LOG_BRIDGE=1
proxy_key='HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings'

fail() { echo "FAIL: $*" >&2; echo "--- program's standard error:" >&2; cat "$work/err.log" >&2 || true; exit 1; }

# wait_for TEXT: until the program's standard error holds TEXT (60 s at most).
wait_for() {
  for _ in $(seq 600); do
    grep -qF -- "$1" "$work/err.log" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for: $1"
    sleep 0.1
  done
  fail "not seen in 60 s: $1"
}

# wait_page visible|hidden: until the page's last visibility change (in its
# console, on standard error) is to STATE.
wait_page() {
  for _ in $(seq 100); do
    [ "$(grep -oE "velmora: page (visible|hidden)" "$work/err.log" | tail -n 1)" = "velmora: page $1" ] && return 0
    sleep 0.1
  done
  fail "page not $1: $(grep -F "velmora: page" "$work/err.log" || true)"
}

# save_page_shot FILE: a picture of the screen once the window shows the page
# (many colours, not the one of an empty window), 30 s at most.
save_page_shot() {
  local colours
  for _ in $(seq 150); do
    import -window root "$1"
    colours="$(convert "$1" -format %k info:)"
    [ "$colours" -gt 1000 ] && return 0
    sleep 0.2
  done
  fail "the window does not show the page ($colours colours): $1"
}

# The system proxy as a connection would have left it.
proxy_on() {
  printf '{"%s": {"ProxyEnable": {"type": "REG_DWORD", "data": 1}, "ProxyServer": {"type": "REG_SZ", "data": "127.0.0.1:2080"}}}' \
    "$proxy_key" > "$work/registry.json"
}
expect_proxy_off() {
  tr -d " \n" < "$work/registry.json" | grep -q "\"ProxyEnable\":{\"data\":0,\"type\":\"REG_DWORD\"}" || fail "proxy left on: $(cat "$work/registry.json")"
  ! grep -q ProxyServer "$work/registry.json" || fail "proxy server left: $(cat "$work/registry.json")"
}

# wait_map STATE: until the window's map state is STATE (10 s at most).
wait_map() {
  for _ in $(seq 100); do
    xwininfo -name Velmora 2>/dev/null | grep -q "Map State: $1" && return 0
    sleep 0.1
  done
  fail "window not $1: $(xwininfo -name Velmora 2>&1)"
}

# wait_skip_taskbar yes|no: until the window's taskbar flag is so.
wait_skip_taskbar() {
  for _ in $(seq 100); do
    if xprop -name Velmora _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR; then
      [ "$1" = yes ] && return 0
    else
      [ "$1" = no ] && return 0
    fi
    sleep 0.1
  done
  fail "skip-taskbar not $1: $(xprop -name Velmora _NET_WM_STATE)"
}

# The indicator's objects on the session bus.
tray="/org/ayatana/NotificationItem/ru_velmora_vpn"

# tray_item LABEL: chooses the tray menu's item LABEL.
tray_item() {
  local layout id
  layout="$(gdbus call --session --dest ru.velmora.vpn --object-path "$tray/Menu" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '["label"]')"
  id="$(grep -oP "\(\K[0-9]+(?=, \{'label': <'$1'>)" <<<"$layout")" || fail "no tray item $1: $layout"
  gdbus call --session --dest ru.velmora.vpn --object-path "$tray/Menu" \
    --method com.canonical.dbusmenu.Event -- "$id" clicked '<"">' 0 >/dev/null
}

start() {
  : > "$work/err.log"
  "$velmora" "$@" > "$work/out.log" 2> "$work/err.log" &
  pid=$!
}

# 1. The window shows the embedded page, which reads the settings through the bridge.
proxy_on
start
wait_for "velmora: bridge get_settings ok"
wait_for "velmora: bridge get_rulepack_info ok"
# The page's first frame: the page saw it drawn, and the screen shows it.
wait_for "velmora: page painted"
save_page_shot "$shots/desktop-main.png"
echo "screenshot: $shots/desktop-main.png"
# The one window: its title, its size, and that it cannot be made smaller.
info="$(xwininfo -name Velmora)" || fail "no window titled Velmora"
grep -q "Width: 620" <<<"$info" && grep -q "Height: 750" <<<"$info" || fail "window size: $info"
hints="$(xprop -name Velmora WM_NORMAL_HINTS)"
grep -q "program specified minimum size: 620 by 750" <<<"$hints" || fail "size hints: $hints"

# 2. Closing the window only hides it to the tray; the page is hidden then,
# so it draws nothing.
"$build/x_close" Velmora || fail "no window to close"
wait_map IsUnMapped
kill -0 "$pid" || fail "closing the window ended the program"
wait_page hidden

# 3. Second launches hand their arguments over and end with 0; the hidden
# window comes back, still without its taskbar entry.
link='velmora://import?url=https%3A%2F%2Fsub.velmora.example%2Fs%2Fe2e'
"$velmora" "$link" || fail "second launch with a link exited $?"
wait_for "velmora: event velmora-deep-link \"$link\""
wait_for "velmora: event deep-link://new-url [\"$link\"]"
wait_map IsViewable
wait_page visible
wait_skip_taskbar yes
# The page took the link: it imported the subscription into settings.json.
wait_for "velmora: bridge save_settings ok"
grep -qF '"subscriptionUrl": "https://sub.velmora.example/s/e2e"' "$work/data/VelmoraVPN/settings.json" \
  || fail "settings.json: $(cat "$work/data/VelmoraVPN/settings.json")"
"$velmora" || fail "second launch without a link exited $?"
# Peers on the hand-over socket that connect and send nothing, held open,
# hold up neither the window (it still hides on a close request) nor a real
# second launch behind them.
python3 -c '
import socket, sys, time
peers = [socket.socket(socket.AF_UNIX) for _ in range(8)]
for peer in peers:
    peer.connect(sys.argv[1])
print("connected", flush=True)
time.sleep(60)
' "$XDG_RUNTIME_DIR/ru.velmora.vpn.sock" > "$work/silent.log" &
silent=$!
for _ in $(seq 100); do grep -qx connected "$work/silent.log" && break; sleep 0.1; done
grep -qx connected "$work/silent.log" || fail "the silent peers did not connect"
"$build/x_close" Velmora
wait_map IsUnMapped
"$velmora" || fail "a second launch behind silent peers exited $?"
wait_map IsViewable
kill "$silent"

# 4. The tray: its secondary activation (the middle click) and "Открыть"
# restore the window with its taskbar entry; "Выход" cleans up and ends the
# program with exit code 0. The indicator is driven over the session bus as
# a panel would. (Without a window manager the taskbar flag shows only as
# the window is mapped, so each restore starts from a hidden window.)
"$build/x_close" Velmora
wait_map IsUnMapped
gdbus call --session --dest ru.velmora.vpn --object-path "$tray" \
  --method org.kde.StatusNotifierItem.SecondaryActivate -- 0 0 >/dev/null
wait_map IsViewable
wait_skip_taskbar no
"$build/x_close" Velmora
wait_map IsUnMapped
wait_page hidden
tray_item "Открыть"
wait_map IsViewable
wait_page visible
wait_skip_taskbar no
tray_item "Выход"
code=0; wait "$pid" || code=$?
[ "$code" -eq 0 ] || fail "the tray's quit ended the program with $code"
expect_proxy_off

# 5. A link the program starts with reaches the page too; a termination
# signal (as at the end of the session) runs the tray quit's clean-up.
proxy_on
start_link='velmora://install?url=https%3A%2F%2Fsub.velmora.example%2Fs%2Fstart'
start "$start_link"
wait_for "velmora: bridge get_startup_deep_links ok"
for _ in $(seq 600); do
  grep -qF '"subscriptionUrl": "https://sub.velmora.example/s/start"' "$work/data/VelmoraVPN/settings.json" && break
  sleep 0.1
done
grep -qF '"subscriptionUrl": "https://sub.velmora.example/s/start"' "$work/data/VelmoraVPN/settings.json" \
  || fail "start-up link not imported: $(cat "$work/data/VelmoraVPN/settings.json")"
kill -TERM "$pid"
code=0; wait "$pid" || code=$?
[ "$code" -eq 0 ] || fail "SIGTERM ended the program with $code"
expect_proxy_off

# 6. The end of the desktop session (the session manager asks whether it may
# end) runs the same clean-up.
"$build/fake_session_manager" > "$work/session.log" &
session=$!
proxy_on
start
for _ in $(seq 600); do grep -qx "registered ru.velmora.vpn" "$work/session.log" && break; sleep 0.1; done
grep -qx "registered ru.velmora.vpn" "$work/session.log" || fail "no session registration: $(cat "$work/session.log")"
kill -USR1 "$session"
code=0; wait "$pid" || code=$?
[ "$code" -eq 0 ] || fail "the end of the session ended the program with $code"
expect_proxy_off
kill -TERM "$session"
wait "$session" || true

# 7. A shell that cannot run (here: no display) is a fatal error, code 101.
code=0; env -u DISPLAY "$velmora" 2> "$work/err.log" || code=$?
[ "$code" -eq 101 ] || fail "without a display the program ended with $code"
grep -q "^velmora: error while running the application: " "$work/err.log" || fail "no fatal error text"
echo "desktop test passed"

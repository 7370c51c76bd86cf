#!/usr/bin/env bash
# The Windows program under Wine on a virtual display (run it inside
# xvfb-run), in a fresh virtual-desktop prefix with the shell's taskbar and
# notification area:
#   - Velmora.exe: a GUI program whose version record, manifest and icon read
#     back from the file; without the WebView2 runtime (or without its loader;
#     also from a folder deeper than MAX_PATH) it says so in a message box and
#     ends with exit code 101 and the reason;
#   - velmora-standin.exe (the same program with a stand-in page) as the first
#     instance: window and minimum size, tray icon, close to the tray and back,
#     the tray menu, second launches handing over their links, "Выход" and the
#     end of the session switching the Windows proxy off; foreign task
#     messages and malformed hand-overs leaving it running; the update
#     question's title, text, buttons and answers; a failing page reloaded,
#     created again, and given up for good on the third failure in a minute
#     or when it cannot be made again (system proxy off, tray icon removed,
#     message, exit code 101); the tray menu opened by a right click and by
#     Enter; a notification area not ready at start (the icon added when
#     the taskbar announces itself, and after its restart) or not within
#     two minutes (the fatal error, proxy off); the window's size on a
#     screen scaled to 150 %;
#   - the window on 1366x768 and 1920x1080 at 100, 125 and 150 %: the page's
#     size where it fits the work area, else cut to it (minimum, maximised,
#     after a move to another scale and when the work area shrinks), and
#     the icons drawn for the scale.
#
#   win32_shell_test.sh WINE64 VELMORA.EXE VELMORA-STANDIN.EXE SHELL-DRIVER.EXE PREFIX
set -uo pipefail
WINE="$1" VELMORA="$2" STANDIN="$3" DRIVER="$4"
export WINEPREFIX="$5" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
WINESERVER="$(dirname "$WINE")/wineserver"
TMP="$(mktemp -d /tmp/velmora-win32-shell.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

source "$(dirname "$0")/../support/checks.sh"
expect_in() {  # expect_in NAME NEEDLE HAYSTACK
  if [[ "$3" == *"$2"* ]]; then ok "$1"; else bad "$1" "want in it: $2
got: $3"; fi
}
drive() { "$WINE" "$DRIVER" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
# The first instance takes a hand-over from its loop, just after answering it.
page_has() { [[ "$(drive page-text)" == *"$1"* ]]; }
window_is() { [ "$(drive state | cut -d' ' -f1)" = "$1" ]; }
running() { kill -0 "$1" 2>/dev/null; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# --- A fresh prefix whose programs share one virtual desktop with the shell on.
CACHE="${VELMORA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}"
"$WINESERVER" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
if [ -f "$CACHE/wineprefix/system.reg" ]; then
  cp -a "$CACHE/wineprefix" "$WINEPREFIX"
else
  "$WINE" wineboot --init </dev/null >/dev/null 2>&1 || true
fi
"$WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f </dev/null >/dev/null 2>&1
# (Large enough for the page's 620x750 with Wine's taskbar.)
"$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x1024 /f </dev/null >/dev/null 2>&1
"$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v EnableShell /t REG_DWORD /d 1 /f </dev/null >/dev/null 2>&1
"$WINESERVER" -w

INTERNET='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
proxy_on() {
  "$WINE" reg add "$INTERNET" /v ProxyEnable /t REG_DWORD /d 1 /f </dev/null >/dev/null 2>&1
  "$WINE" reg add "$INTERNET" /v ProxyServer /d 127.0.0.1:7890 /f </dev/null >/dev/null 2>&1
}
proxy_enable() {
  "$WINE" reg query "$INTERNET" /v ProxyEnable </dev/null 2>/dev/null | tr -d '\r' |
    awk '$1 == "ProxyEnable" { print $3 }'
}

# --- The built file.
objdump="$(command -v x86_64-w64-mingw32-objdump || true)"
if [ -n "$objdump" ]; then
  expect "Velmora.exe is a GUI program (no console)" "Subsystem		00000002	(Windows GUI)" \
    "$("$objdump" -p "$VELMORA" | grep -m1 '^Subsystem')"
fi
res="$(drive resources "$("$WINE" winepath -w "$VELMORA" 2>/dev/null | tr -d '\r')")"
while IFS= read -r line; do
  expect_in "version record: $line" "$line" "$res"
done <<'EOF_RES'
fixed 0.5.6.0
CompanyName=velmora
FileDescription=Velmora
ProductName=Velmora
FileVersion=0.5.6
ProductVersion=0.5.6
icon 1
name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
<requestedExecutionLevel level="asInvoker" uiAccess="false"/>
<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>
<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>
<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>
EOF_RES

# --- Velmora.exe without the WebView2 runtime (Wine has none), without its
# loader, and in an install folder deeper than MAX_PATH (its loader is found
# there: the runtime is what is missing).
mkdir -p "$TMP/alone"
cp "$VELMORA" "$TMP/alone/Velmora.exe"
DEEP="$TMP/deep"
while [ "${#DEEP}" -le 300 ]; do DEEP="$DEEP/$(printf 'd%.0s' {1..50})"; done
mkdir -p "$DEEP"
cp "$VELMORA" "$(dirname "$VELMORA")/WebView2Loader.dll" "$DEEP/"
while IFS='|' read -r name exe said reason; do
  "$WINE" "$exe" </dev/null >"$TMP/out" 2>"$TMP/err" &
  pid=$!
  pids+=("$pid")
  box="$(drive dialog 60)"
  expect_in "$name: the message box says: $said" "$said" "$box"
  expect_in "$name: the message box gives the reason" "$reason" "$box"
  wait_until 30 ended "$pid"
  wait "$pid"
  expect "$name: exit code 101" 101 "$?"
  expect_in "$name: standard error gives the reason" "velmora: error while running the application: " \
    "$(tr -d '\r' <"$TMP/err")"
  expect_in "$name: standard error names the missing piece" "$reason" "$(tr -d '\r' <"$TMP/err")"
done <<EOF_NORUNTIME
with the loader beside it|$VELMORA|нужна среда Microsoft Edge WebView2 Runtime|the Microsoft Edge WebView2 Runtime is not installed
in a folder deeper than MAX_PATH|$DEEP/Velmora.exe|нужна среда Microsoft Edge WebView2 Runtime|the Microsoft Edge WebView2 Runtime is not installed
without the loader (the runtime would not help)|$TMP/alone/Velmora.exe|error while running the application: the WebView2 loader|WebView2Loader.dll cannot be loaded
EOF_NORUNTIME
expect "without the loader: the message box does not ask for the runtime" "" \
  "$(grep -o 'нужна среда' <<<"$box")"

# --- The first instance (stand-in page).
LINK='velmora://import?url=https%3A%2F%2Fsub.velmora.example%2Fs%2Fabc&x=1'
"$WINE" "$STANDIN" </dev/null >"$TMP/first.out" 2>&1 &
first=$!
pids+=("$first")
expect "the window opens at 620x750 (client area)" "visible 620x750" "$(drive wait-window 60)"
expect "the window cannot be made smaller than 620x750" "visible 620x750" "$(drive shrink)"
# The page takes the keyboard without a click: after start and whenever the
# window comes back.
focus_count() { drive page-text | grep -c '^focus$'; }
wait_until 10 page_has focus && ok "the page has the keyboard after start" ||
  bad "the page has the keyboard after start" "$(drive page-text)"
wait_until 10 bash -c "[ \"\$(\"$WINE\" \"$DRIVER\" tray-icon 2>/dev/null | tr -d '\r')\" = present ]"
expect "the tray icon is in the notification area" "present" "$(drive tray-icon)"
# (Wine keeps menus inside their process: the items' texts and the default
# item cannot be read from here.)
expect "a right click on the tray icon opens the menu, Esc closes it" "menu open
menu closed" "$(drive menu)"
expect "Enter on the tray icon opens the menu once, Esc closes it" "menu open
menu closed" "$(drive key-menu)"

drive close
expect "closing hides the window to the tray" "hidden" "$(drive state | cut -d' ' -f1)"
focused_before="$(focus_count)"
running "$first" && ok "the process keeps running after close" || bad "the process ended on close"
while IFS='|' read -r name message want; do
  drive tray "$message"
  sleep 0.5
  expect "tray: $name" "$want" "$(drive state | cut -d' ' -f1)"
done <<'EOF_TRAY'
a double click alone does nothing|0x0203|hidden
a left button press alone does nothing|0x0201|hidden
a left click restores the window|0x0202|visible
EOF_TRAY
focus_back() { [ "$(focus_count)" -gt "$focused_before" ]; }
wait_until 10 focus_back && ok "a tray restore gives the page the keyboard" ||
  bad "a tray restore gives the page the keyboard" "$(drive page-text)"
drive minimize
drive close
expect "the menu's Открыть restores a hidden, minimized window" "visible" \
  "$(drive menu 1 >/dev/null; sleep 1; drive state | cut -d' ' -f1)"
drive close
expect "Открыть chosen from the menu that Enter opened restores the window" "visible" \
  "$(drive key-menu 1 >/dev/null; sleep 1; drive state | cut -d' ' -f1)"

# Second launches while the first runs: exit code 0, their link reaches the page.
drive close
"$WINE" "$STANDIN" "$LINK" </dev/null >/dev/null 2>&1
expect "a second launch exits with 0" 0 "$?"
wait_until 10 window_is visible
expect "a second launch shows the hidden window" "visible" "$(drive state | cut -d' ' -f1)"
"$WINE" "$STANDIN" --plain-argument </dev/null >/dev/null 2>&1
expect "a second launch without a link exits with 0" 0 "$?"
wait_until 10 page_has "deep-link://new-url"
page="$(drive page-text)"
expect_in "the link reaches the page as velmora-deep-link" "velmora-deep-link \"$LINK\"" "$page"
expect_in "the link reaches the page as the deep-link service's new link" \
  "deep-link://new-url [\"velmora://import?url=https%3A%2F%2Fsub.velmora.example%2Fs%2Fabc&x=1\"]" "$page"
expect "a launch without a link sends no event" "1 1" \
  "$(grep -c '^velmora-deep-link ' <<<"$page") $(grep -c '^deep-link://new-url ' <<<"$page")"

# Messages any program on the desktop can send: the task message with
# parameters that point nowhere, hand-overs that are not whole launches. The
# program runs on and the next real link still arrives.
drive hostile-post >/dev/null
while IFS='|' read -r kind; do
  expect "a malformed hand-over ($kind) is refused" "refused" "$(drive copydata "$kind")"
done <<'EOF_COPYDATA'
not-utf8
cut-short
empty
too-long
foreign
EOF_COPYDATA
sleep 1
running "$first" && ok "the program runs on after foreign messages" || bad "foreign messages ended the program"
NEXT='velmora://import?url=https%3A%2F%2Fsub.velmora.example%2Fs%2Fnext'
"$WINE" "$STANDIN" "$NEXT" </dev/null >/dev/null 2>&1
expect "a launch after foreign messages exits with 0" 0 "$?"
wait_until 10 page_has "$NEXT"
expect_in "the next real link reaches the page" "velmora-deep-link \"$NEXT\"" "$(drive page-text)"

# "Выход": the clean-up switches the proxy off, the process ends with 0.
proxy_on
drive menu 2 >/dev/null
wait_until 30 ended "$first"
wait "$first"
expect "Выход ends the program with exit code 0" 0 "$?"
expect "Выход switches the Windows proxy off" "0x0" "$(proxy_enable)"

# The end of the Windows session runs the same clean-up.
"$WINE" "$STANDIN" </dev/null >/dev/null 2>&1 &
again=$!
pids+=("$again")
drive wait-window 60 >/dev/null
proxy_on
"$WINE" wineboot --end-session </dev/null >/dev/null 2>&1
wait_until 30 ended "$again"
expect "the end of the session switches the Windows proxy off" "0x0" "$(proxy_enable)"
ended "$again" && ok "the program ends with the session" || bad "the program outlived the session"

# The update question: a task dialog with the page's own title, text and
# buttons (the call is given in \u escapes: Wine reads the command line in
# the locale of the test, which may not be UTF-8).
ASK='{"id":1,"name":"dialog.ask","args":{"message":"\u0414\u043e\u0441\u0442\u0443\u043f\u043d\u0430 \u043d\u043e\u0432\u0430\u044f \u0432\u0435\u0440\u0441\u0438\u044f 0.6.0.\n\n\u041e\u0431\u043d\u043e\u0432\u0438\u0442\u044c \u0441\u0435\u0439\u0447\u0430\u0441?","title":"\u041e\u0431\u043d\u043e\u0432\u043b\u0435\u043d\u0438\u0435 Velmora VPN","kind":"info","ok_label":"\u041e\u0431\u043d\u043e\u0432\u0438\u0442\u044c","cancel_label":"\u041f\u043e\u0437\u0436\u0435"}}'
while IFS='|' read -r button answer; do
  "$WINE" "$STANDIN" --call "$ASK" </dev/null >/dev/null 2>&1 &
  asker=$!
  pids+=("$asker")
  drive wait-window 60 >/dev/null
  dialog="$(drive question 60 "$button")"
  expect "question: the title" "title: Обновление Velmora VPN" "$(grep '^title: ' <<<"$dialog")"
  expect_in "question: the text" "text: Доступна новая версия 0.6.0." "$dialog"
  expect "question: the buttons" "button: Обновить
button: Позже" "$(grep '^button: ' <<<"$dialog")"
  wait_until 10 page_has "answer "
  expect "question: button $button (0: the close button) answers $answer" "answer $answer" "$(drive page-text | grep '^answer ')"
  drive menu 2 >/dev/null
  wait_until 30 ended "$asker"
done <<'EOF_ASK'
1|true
2|false
0|false
EOF_ASK

# A page that fails: a renderer that ends is reloaded, a browser that ends
# gets the page created again, and the third failure within a minute ends
# the program with the runtime's message and exit code 101, the clean-up of
# "Выход" (system proxy off) done and the tray icon removed first.
"$WINE" "$STANDIN" </dev/null >"$TMP/out" 2>"$TMP/err" &
failing=$!
pids+=("$failing")
drive wait-window 60 >/dev/null
tray_is() { [ "$(drive tray-icon)" = "$1" ]; }
wait_until 10 tray_is present
drive page-fail renderer >/dev/null
wait_until 10 page_has reload && ok "a renderer that ends: the page is reloaded" ||
  bad "a renderer that ends: the page is reloaded" "$(drive page-text)"
drive page-fail browser >/dev/null
page_new() { page_has "Velmora stand-in page" && ! page_has reload; }
wait_until 10 page_new && ok "a browser that ends: the page is created again" ||
  bad "a browser that ends: the page is created again" "$(drive page-text)"
running "$failing" && ok "two failures leave the program running" || bad "two failures ended the program"
expect "two failures leave the tray icon" "present" "$(drive tray-icon)"
proxy_on
drive page-fail renderer >/dev/null
wait_until 30 tray_is absent
expect "the third failure removes the tray icon before the program ends" "absent" "$(drive tray-icon)"
box="$(drive dialog 30)"
expect_in "the third failure: the fatal message with the reason" \
  "error while running the application: the page failed 3 times within a minute" "$box"
expect "the third failure: an installed runtime is not asked for" "" "$(grep -o 'нужна среда' <<<"$box")"
wait_until 30 ended "$failing"
wait "$failing"
expect "the third failure: exit code 101" 101 "$?"
expect "the third failure switches the Windows proxy off" "0x0" "$(proxy_enable)"
expect_in "the third failure: standard error gives the reason" \
  "velmora: error while running the application: the page failed 3 times within a minute: the stand-in page's renderer ended" \
  "$(tr -d '\r' <"$TMP/err")"

# The browser ends and no page can be made again: the program ends with the
# same clean-up (proxy off, tray icon removed), message and exit code.
"$WINE" "$STANDIN" </dev/null >"$TMP/out" 2>"$TMP/err" &
broken=$!
pids+=("$broken")
drive wait-window 60 >/dev/null
wait_until 10 tray_is present
proxy_on
drive page-fail broken >/dev/null
wait_until 30 tray_is absent
expect "no page again: the tray icon is removed before the program ends" "absent" "$(drive tray-icon)"
box="$(drive dialog 30)"
expect_in "no page again: the fatal message with the reason" \
  "error while running the application: the stand-in page cannot be made" "$box"
wait_until 30 ended "$broken"
wait "$broken"
expect "no page again: exit code 101" 101 "$?"
expect "no page again: the Windows proxy is switched off" "0x0" "$(proxy_enable)"
expect_in "no page again: standard error gives the reason" \
  "velmora: error while running the application: the stand-in page cannot be made" "$(tr -d '\r' <"$TMP/err")"

# At login the notification area may not be ready when the program adds its
# icon. The driver plays one that refuses at first: the program runs on,
# adds its icon (version 4) once the taskbar announces itself, and again
# after an Explorer restart.
"$WINE" "$DRIVER" taskbar 8 6 </dev/null 2>/dev/null >"$TMP/taskbar" &
bar=$!
pids+=("$bar")
wait_until 10 grep -q waiting "$TMP/taskbar"
"$WINE" "$STANDIN" </dev/null >/dev/null 2>&1 &
late=$!
pids+=("$late")
drive wait-window 60 >/dev/null
wait "$bar"
running "$late" && ok "a taskbar not ready: the program runs on" || bad "a taskbar not ready: the program ended"
expect "a taskbar not ready: the icon is added when it announces itself, and again after a restart" "waiting
refused add
refused modify
add
version 4
restart
add
version 4" "$(tr -d '\r' <"$TMP/taskbar")"
drive menu 2 >/dev/null
wait_until 30 ended "$late"

# A taskbar that is not ready within two minutes: the fatal error, after the
# clean-up.
"$WINE" "$DRIVER" taskbar 1000 0 </dev/null >/dev/null 2>&1 &
refusing=$!
pids+=("$refusing")
"$WINE" "$STANDIN" </dev/null >"$TMP/out" 2>"$TMP/err" &
never=$!
pids+=("$never")
drive wait-window 60 >/dev/null
proxy_on
box="$(drive dialog 180)"
expect_in "no taskbar in two minutes: the fatal message with the reason" \
  "error while running the application: the tray icon cannot be added to the notification area" "$box"
wait_until 30 ended "$never"
wait "$never"
expect "no taskbar in two minutes: exit code 101" 101 "$?"
expect "no taskbar in two minutes: the Windows proxy is switched off" "0x0" "$(proxy_enable)"
kill "$refusing" 2>/dev/null

# A screen scaled to 150 % (144 dpi): the program is DPI aware and sizes its
# window by the monitor's scale, minimum included. The desktop grows so the
# scaled window fits on it.
"$WINESERVER" -k 2>/dev/null || true
"$WINESERVER" -w
"$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f </dev/null >/dev/null 2>&1
"$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1600x1400 /f </dev/null >/dev/null 2>&1
"$WINE" "$STANDIN" </dev/null >/dev/null 2>&1 &
scaled=$!
pids+=("$scaled")
expect "at 144 dpi the window opens at 930x1125 (client area)" "visible 930x1125" "$(drive wait-window 60)"
expect "at 144 dpi the window cannot be made smaller than 930x1125" "visible 930x1125" "$(drive shrink)"
# Moved to a monitor at 100 %: the window takes the size Windows suggests,
# and its minimum follows.
moved="$(drive dpi-change 96)"
want="$(sed -n 's/^want //p' <<<"$moved")"
expect "moved to 96 dpi: the suggested size is taken" "moved $want" "$(grep '^moved ' <<<"$moved")"
expect "moved to 96 dpi: the minimum is the page's size there" "shrunk $want" "$(grep '^shrunk ' <<<"$moved")"
drive menu 2 >/dev/null
wait_until 30 ended "$scaled"

# Common screens, 1366x768 and 1920x1080, at 100, 125 and 150 %: the window
# is the page's size where that fits the monitor's work area, else it is cut
# to the work area (the page scrolls), its minimum too; maximised, the page's
# bottom stays above the taskbar; the title bar and Alt+Tab icons are the
# frames for the scale.
# Wine shows its taskbar only while the notification area holds an icon:
# another program keeps one there, so the program starts, as on Windows,
# with the taskbar up (start_at ... without-taskbar: it comes with the
# program's own tray icon, after the window is made).
value() { sed -n "s/^$1 //p" <<<"$2"; }
smaller() {  # smaller WxH WxH: each side the smaller of the two
  local aw=${1%x*} ah=${1#*x} bw=${2%x*} bh=${2#*x}
  echo "$((aw < bw ? aw : bw))x$((ah < bh ? ah : bh))"
}
taskbar_up() { [ "$(value work "$(drive work)")" != "$(value monitor "$(drive work)")" ]; }
start_at() {  # start_at DESKTOP DPI [without-taskbar]: a program on a fresh desktop of that size and scale
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w
  "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$2" /f </dev/null >/dev/null 2>&1
  "$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$1" /f </dev/null >/dev/null 2>&1
  if [ "${3:-}" != without-taskbar ]; then
    "$WINE" "$DRIVER" hold-taskbar 600 </dev/null >/dev/null 2>&1 &
    pids+=($!)
    wait_until 60 taskbar_up || bad "$1 at $2 dpi: Wine's taskbar comes up" "$(drive work)"
  fi
  "$WINE" "$STANDIN" </dev/null >/dev/null 2>&1 &
  program=$!
  pids+=("$program")
  drive wait-window 60 >/dev/null
}
stop_program() {
  drive menu 2 >/dev/null
  wait_until 30 ended "$program"
}
while read -r desktop dpi fit small big; do
  start_at "$desktop" "$dpi"
  at="$desktop at $dpi dpi"
  geometry="$(drive geometry)"
  page="$(value page "$geometry")" work="$(value work "$geometry")"
  want="$(smaller "$page" "$work")"
  if [ "$want" = "$page" ]; then got=whole; else got=cut; fi
  expect "$at: the page ($page) against the work area ($work)" "$fit" "$got"
  expect "$at: the window is $want" "$want" "$(value outer "$geometry")"
  expect "$at: the window lies within the work area" yes "$(value inside "$geometry")"
  drive shrink >/dev/null
  expect "$at: the window cannot be made smaller than $want" "$want" "$(value outer "$(drive geometry)")"
  expect "$at: the window's icons are the frames for the scale" "icons $small $big" "$(drive icons)"
  expect "$at: maximised, the page's bottom is above the taskbar" yes \
    "$(value client-bottom-visible "$(drive maximize)")"
  drive restore
  stop_program
done <<'EOF_SCREENS'
1366x768 96 cut 16 32
1366x768 120 cut 20 40
1366x768 144 cut 24 48
1920x1080 96 whole 16 32
1920x1080 120 whole 20 40
1920x1080 144 cut 24 48
EOF_SCREENS

# Moved from 100 % to a monitor at 150 %: the size Windows suggests is cut
# to that monitor's work area, and the icons follow the scale.
start_at 1366x768 96
moved="$(drive dpi-change 144)"
want="$(smaller "$(value want "$moved")" "$(value work "$moved")")"
expect "moved to 144 dpi on 1366x768: the suggested size cut to the work area" "moved $want" \
  "$(grep '^moved ' <<<"$moved")"
expect "moved to 144 dpi on 1366x768: the minimum no larger than the work area" "shrunk $want" \
  "$(grep '^shrunk ' <<<"$moved")"
expect "moved to 144 dpi: the icons follow" "icons 24 48" "$(drive icons)"
stop_program

# The work area shrinks under the window (here Wine's taskbar comes with the
# program's own tray icon, after the window is made): told so, as Windows
# tells every window, the window is cut to it.
while read -r kind; do
  start_at 1366x768 96 without-taskbar
  wait_until 30 taskbar_up
  expect "the work area shrinks ($kind): untold, the window reaches under the taskbar" no \
    "$(value inside "$(drive geometry)")"
  geometry="$(drive announce "$kind")"
  expect "the work area shrinks, $kind announced: the window is cut to it" \
    "$(smaller "$(value page "$geometry")" "$(value work "$geometry")")" "$(value outer "$geometry")"
  expect "the work area shrinks, $kind announced: the window lies within it" yes "$(value inside "$geometry")"
  stop_program
done <<'EOF_ANNOUNCED'
work-area
display
EOF_ANNOUNCED

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

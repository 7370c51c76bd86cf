#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix.
#
#   installer_wine_test.sh WINE64 SETUP.EXE PROGRAM.EXE VELMORA-CMD.EXE STANDIN.EXE DRIVER.EXE STANDIN-NEXT.EXE
#
# WINEPREFIX names a fresh prefix with the test-only bcryptprimitives.dll in
# its system32 (the Windows engines need it under Wine 8). PROGRAM.EXE is the
# Velmora.exe the installer carries; VELMORA-CMD.EXE reads the registry and
# runs commands as the program would. STANDIN.EXE is the program with a
# stand-in page (Wine has no WebView2), whose text DRIVER.EXE reads back;
# STANDIN-NEXT.EXE is the same with the version record 99.0.0. With
# VELMORA_CODESIGN_CERT (a PEM certificate), the release is Authenticode-signed
# by it: the installed program, engines and uninstaller must carry that
# signature.
#
# Silent install (files where the program's engine search looks first, the
# Start-menu shortcut, the scheme and the uninstall entry for the user, the
# installed-applications list), the engines answering their versions, a
# velmora:// link opened through the shell, a reinstall while the program and
# an engine run, an interactive install's pages and its finish page starting
# the program, an update while the program runs with an engine and the
# system proxy on (a test installer of version 99.0.0 in the updater's mode),
# the uninstall while that program runs, which leaves the data folders alone,
# installs into a folder of the user's own files, and the uninstall of one of
# two copies beside another client's engine, which touches only its own.
#
# Where Wine differs from Windows: Wine's shell looks URL schemes up in
# HKEY_CLASSES_ROOT only, without the user's HKCU\Software\Classes that
# Windows merges in; the test checks the user's key the installer writes, then
# copies it into HKEY_CLASSES_ROOT for the shell.
set -uo pipefail

WINE="$1" SETUP="$2" PROGRAM="$3" CMD_EXE="$4" STANDIN="$5" DRIVER="$6" STANDIN_NEXT="$7"
: "${WINEPREFIX:?WINEPREFIX must name a fresh test prefix}"
export WINEDEBUG=-all
# No menu entries or scheme handlers on the host for what the installer registers.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
TMP="$(mktemp -d /tmp/velmora-installer.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  "$(dirname "$WINE")/wineserver" -k 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

source "$(dirname "$0")/../support/checks.sh"
wine_out() { "$WINE" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
unix_path() { wine_out winepath -u "$1"; }
# reg_value KEY NAME: the data of a REG_SZ/REG_DWORD value ("" for the default), or exit 1.
reg_value() {
  local out
  if [ -z "$2" ]; then out="$(wine_out reg query "$1" /ve)"; else out="$(wine_out reg query "$1" /v "$2")"; fi
  [ -n "$out" ] || return 1
  local name="${2:-(Default)}"
  awk -v n="$name" 'index($0, "    " n "    ") == 1 {
      rest = substr($0, length(n) + 9); sub(/^REG_[A-Z_]*    /, "", rest); print rest; found = 1 }
    END { exit !found }' <<<"$out"
}
reg_key_exists() { "$WINE" reg query "$1" </dev/null >/dev/null 2>&1; }
# is_program FILE: FILE is PROGRAM.EXE, apart from what the release's
# Authenticode signature changes (the PE checksum and the certificate table's
# entry in the header, and the padding and signature appended).
is_program() {
  [ -n "${VELMORA_CODESIGN_CERT:-}" ] || { cmp -s "$PROGRAM" "$1"; return; }
  python3 - "$PROGRAM" "$1" <<'EOF'
import struct, sys
program, file = (open(p, "rb").read() for p in sys.argv[1:])
pe = struct.unpack_from("<I", program, 0x3C)[0]
# PE32+: the checksum at 0x58 after the signature, the certificate table's entry at 0xA8.
def kept(data):
    data = bytearray(data[:len(program)])
    data[pe + 0x58:pe + 0x5C] = bytes(4)
    data[pe + 0xA8:pe + 0xB0] = bytes(8)
    return data
sys.exit(0 if kept(program) == kept(file) else 1)
EOF
}

"$(dirname "$WINE")/wineserver" -p </dev/null >/dev/null 2>&1 || true
"$WINE" cmd /c exit </dev/null >/dev/null 2>&1
LOCAL_WIN="$(wine_out cmd /c echo %LOCALAPPDATA%)"
INST_WIN="$LOCAL_WIN\\Programs\\Velmora"
INST="$(unix_path "$INST_WIN")"
LOCAL="$(unix_path "$LOCAL_WIN")"
ROAMING="$(unix_path "$(wine_out cmd /c echo %APPDATA%)")"
SHORTCUT="$ROAMING/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"
SCHEME='HKCU\Software\Classes\velmora'
UNINSTALL='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora'
ENGINES=(xray-x86_64-pc-windows-msvc.exe sing-box-x86_64-pc-windows-msvc.exe mihomo-x86_64-pc-windows-msvc.exe)
FILES=(Velmora.exe WebView2Loader.dll WebView2-LICENSE.txt "${ENGINES[@]}" geoip.metadb geoip-LICENSE.txt
  icons/icon.ico uninstall.exe)

# The user's data, which no install or uninstall may touch.
mkdir -p "$LOCAL/VelmoraVPN" "$ROAMING/Velmora"
printf '{\n  "core": "xray"\n}' >"$LOCAL/VelmoraVPN/settings.json"
printf '{"version": "test"}' >"$LOCAL/VelmoraVPN/velmorageo.active.json"
printf '0123456789abcdef0123456789abcdef' >"$ROAMING/Velmora/hwid.txt"
data_state() { (cd "$LOCAL/VelmoraVPN" && sha256sum *; cd "$ROAMING/Velmora" && sha256sum *) 2>&1; }
DATA_BEFORE="$(data_state)"

# --- Silent install.
"$WINE" "$SETUP" /S </dev/null >"$TMP/install.log" 2>&1
expect "silent install exits with 0" 0 "$?"
missing=""
for f in "${FILES[@]}"; do [ -f "$INST/$f" ] || missing+=" $f"; done
expect "installed files in $INST_WIN" "" "$missing"
if is_program "$INST/Velmora.exe"; then ok "Velmora.exe is the program"; else bad "Velmora.exe is not the program"; fi
if [ -n "${VELMORA_CODESIGN_CERT:-}" ]; then
  for f in Velmora.exe "${ENGINES[@]}" uninstall.exe; do
    if out="$(osslsigncode verify -CAfile "$VELMORA_CODESIGN_CERT" -in "$INST/$f" 2>&1)"; then
      ok "$f carries the release's Authenticode signature"
    else
      bad "$f carries the release's Authenticode signature" "$(tail -n 5 <<<"$out")"
    fi
  done
fi
[ -f "$SHORTCUT" ] && ok "Start-menu shortcut" || bad "no Start-menu shortcut at $SHORTCUT"
# The shortcut's target is stored as text in the link file.
if iconv -f utf-16le -t utf-8 "$SHORTCUT" 2>/dev/null | grep -aqF "Programs\\Velmora\\Velmora.exe" ||
   grep -aqF "Programs\\Velmora\\Velmora.exe" "$SHORTCUT"; then
  ok "the shortcut starts Velmora.exe"
else
  bad "the shortcut does not name $INST_WIN\\Velmora.exe"
fi

expect "scheme: name" "URL:Velmora" "$(reg_value "$SCHEME" "")"
if reg_value "$SCHEME" "URL Protocol" >/dev/null; then ok "scheme: URL Protocol"; else bad "scheme: no URL Protocol value"; fi
expect "scheme: icon" "\"$INST_WIN\\Velmora.exe\",0" "$(reg_value "$SCHEME\\DefaultIcon" "")"
expect "scheme: open command passes the link as one argument" "\"$INST_WIN\\Velmora.exe\" \"%1\"" \
  "$(reg_value "$SCHEME\\shell\\open\\command" "")"

while IFS='|' read -r name want; do
  expect "uninstall entry: $name" "$want" "$(reg_value "$UNINSTALL" "$name")"
done <<EOF
DisplayName|Velmora
DisplayVersion|$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
Publisher|velmora
DisplayIcon|$INST_WIN\\Velmora.exe
InstallLocation|$INST_WIN
UninstallString|"$INST_WIN\\uninstall.exe"
EOF

# The program's own list of installed applications, from that entry.
apps() { printf 'list_installed_apps\n' | "$WINE" "$CMD_EXE" 2>/dev/null | tr -d '\r'; }
exe_json="$(sed 's/\\/\\\\/g' <<<"$INST_WIN\\Velmora.exe")"
entry="{\"id\":\"velmora.exe\",\"name\":\"Velmora\",\"process_name\":\"Velmora.exe\",\"exe_path\":\"$exe_json\"}"
got="$(apps)"
if [[ "$got" == "ok ["*"$entry"*"]" ]]; then ok "list_installed_apps shows Velmora"; else bad "list_installed_apps shows Velmora" "want in it: $entry
got: $got"; fi

# --- The installed engines run (Go programs: with the test-only shim).
while IFS='|' read -r file args want; do
  got="$(cd "$INST" && timeout 60 "$WINE" "./$file" $args </dev/null 2>&1 | tr -d '\r')"
  if grep -qE "$want" <<<"$got"; then ok "$file answers its version"; else bad "$file answers its version" "want: $want
got: $got"; fi
done <<'EOF'
xray-x86_64-pc-windows-msvc.exe|version|^Xray [0-9.]+ .*windows/amd64
sing-box-x86_64-pc-windows-msvc.exe|version|^Environment: go[0-9.]+ windows/amd64
mihomo-x86_64-pc-windows-msvc.exe|-v|^Mihomo Meta [0-9.]+ windows amd64
EOF

# --- velmora-cmd.exe beside the installed engines connects through each of
# them with start_vpn (tests/engines/tunnel_test.sh under Wine).
if [ -n "${VELMORA_XRAY:-}" ]; then
  cp "$CMD_EXE" "$INST/velmora-cmd.exe"
  if VELMORA_TUNNEL_WINE="$WINE" bash "$(dirname "$0")/../engines/tunnel_test.sh" "$INST/velmora-cmd.exe" \
      "$VELMORA_XRAY" - - - >"$TMP/tunnel.log" 2>&1; then
    ok "start_vpn through the installed engines: $(tail -n 1 "$TMP/tunnel.log")"
  else
    bad "start_vpn through the installed engines (its output below)"
  fi
  sed 's/^/    /' "$TMP/tunnel.log"
  rm -f "$INST/velmora-cmd.exe"
else
  echo "start_vpn through the installed engines skipped: VELMORA_XRAY is not set"
fi

# --- A velmora:// link opened through the shell reaches the installed program.
# Windows finds the scheme in HKCU\Software\Classes; Wine's shell only in HKCR.
"$WINE" reg export "$SCHEME" 'Z:'"${TMP//\//\\}"'\scheme.reg' /y </dev/null >/dev/null 2>&1
iconv -f utf-16 -t utf-8 "$TMP/scheme.reg" | sed 's/HKEY_CURRENT_USER\\Software\\Classes\\/HKEY_CLASSES_ROOT\\/' |
  iconv -f utf-8 -t utf-16 >"$TMP/scheme-hkcr.reg"
"$WINE" reg import 'Z:'"${TMP//\//\\}"'\scheme-hkcr.reg' </dev/null >/dev/null 2>&1
LINK='velmora://import?url=https%3A%2F%2Fsub.velmora.example%2Fs%2Fabc&x=1'
cp "$INST/Velmora.exe" "$TMP/installed-program.exe"
cp "$STANDIN" "$INST/Velmora.exe"
"$WINE" start "$LINK" </dev/null >/dev/null 2>&1
page_shows_link() { "$WINE" "$DRIVER" page-text 2>/dev/null | tr -d '\r' | grep -qxF "args: $LINK"; }
if wait_until 60 page_shows_link; then
  ok "the shell hands the link to the installed program as one argument"
else
  bad "the installed program did not get the link" "$("$WINE" "$DRIVER" page-text 2>&1 | tr -d '\r')"
fi
"$WINE" taskkill /F /IM Velmora.exe </dev/null >/dev/null 2>&1
program_ended() { ! pgrep -f '[P]rograms.Velmora.Velmora.exe' >/dev/null; }
wait_until 30 program_ended
cp "$TMP/installed-program.exe" "$INST/Velmora.exe"
# The program may have written its own data; from here on only installers run.
DATA_BEFORE="$(data_state)"

# --- A reinstall while the program and an engine run replaces their files;
# the running copies go aside and the next install removes them.
XRAY_EXE="$INST/xray-x86_64-pc-windows-msvc.exe"
cat >"$TMP/xray.json" <<'EOF'
{"inbounds": [{"listen": "127.0.0.1", "port": 23081, "protocol": "http"}], "outbounds": [{"protocol": "freedom"}]}
EOF
cp "$CMD_EXE" "$INST/Velmora.exe"  # a program that runs under Wine until its input ends
(sleep 600 | "$WINE" "$INST_WIN\\Velmora.exe" >/dev/null 2>&1) &
pids+=($!)
"$WINE" "$XRAY_EXE" run -config "Z:${TMP//\//\\}\\xray.json" </dev/null >"$TMP/xray.log" 2>&1 &
pids+=($!)
xray_pid=$!
port_open() { (exec 3<>/dev/tcp/127.0.0.1/"${1:-23081}") 2>/dev/null; }  # port_open [PORT]
wait_until 60 port_open || bad "the installed xray did not start" "$(cat "$TMP/xray.log")"
wait_until 30 pgrep -f 'Programs.Velmora.Velmora.exe' || bad "the installed program did not start"
inode() { stat -c %i "$1" 2>/dev/null; }
old_program="$(inode "$INST/Velmora.exe")" old_xray="$(inode "$XRAY_EXE")"
"$WINE" "$SETUP" /S </dev/null >"$TMP/reinstall.log" 2>&1
expect "reinstall over the running program exits with 0" 0 "$?"
if is_program "$INST/Velmora.exe"; then ok "the running program's file was replaced"; else bad "Velmora.exe was not replaced"; fi
if [ -f "$XRAY_EXE" ] && [ "$(inode "$XRAY_EXE")" != "$old_xray" ]; then
  ok "the running engine's file was replaced"
else
  bad "the running engine's file was not replaced"
fi
kill -0 "$xray_pid" 2>/dev/null && port_open && ok "the running engine keeps running" ||
  bad "the running engine ended during the reinstall"
aside="$(cd "$INST" && ls -- *.old 2>/dev/null | tr '\n' ' ')"
echo "    set aside while running: ${aside:-nothing (Wine let the installer delete them)}"
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
"$WINE" taskkill /F /IM Velmora.exe </dev/null >/dev/null 2>&1
"$WINE" taskkill /F /IM xray-x86_64-pc-windows-msvc.exe </dev/null >/dev/null 2>&1
# ([P]: the pattern does not match the command line that holds it.)
none_running() { ! pgrep -f '[P]rograms.Velmora.(Velmora|xray)' >/dev/null; }
wait_until 30 none_running
"$WINE" "$SETUP" /S </dev/null >>"$TMP/reinstall.log" 2>&1
expect "the next install removes what was set aside" "" "$(cd "$INST" && ls -- *.old 2>/dev/null)"

# --- Passive mode (what the updater passes): the progress only, no questions;
# without the WebView2 runtime it says where to get it and waits for the OK.
WV2_KEY='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
if [ -z "${DISPLAY:-}" ]; then
  echo "passive mode skipped: no display"
else
  "$WINE" reg add "$WV2_KEY" /v pv /d 120.0.2210.91 /f </dev/null >/dev/null 2>&1
  timeout 120 "$WINE" "$SETUP" /PASSIVE </dev/null >/dev/null 2>&1
  expect "passive install with the WebView2 runtime ends by itself with 0" 0 "$?"
  "$WINE" reg delete "$WV2_KEY" /f </dev/null >/dev/null 2>&1
  "$WINE" "$SETUP" /PASSIVE </dev/null >/dev/null 2>&1 &
  setup_pid=$!
  pids+=("$setup_pid")
  # The progress window and, over it, the message.
  two_windows() { [ "$(xdotool search --onlyvisible --name '^Установка Velmora' 2>/dev/null | wc -l)" -ge 2 ]; }
  if wait_until 120 two_windows; then
    sleep 2
    # The progress page, behind the message: the product's name where the
    # installer's maker would name itself, the work's details behind a button.
    progress="$("$WINE" "$DRIVER" wizard 'Установка Velmora' 5 </dev/null 2>/dev/null | tr -d '\r')"
    version="$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")"
    grep -qxF "Velmora VPN $version" <<<"$progress" && ! grep -qi nullsoft <<<"$progress" &&
      ok "the installer's line above the buttons names the product and version" ||
      bad "the installer's line above the buttons names the product and version" "$progress"
    grep -qxF '&Детали...' <<<"$progress" && ok "the details of the work wait behind their button" ||
      bad "the details of the work wait behind their button" "$progress"
    kill -0 "$setup_pid" 2>/dev/null && ok "without the WebView2 runtime, passive mode shows a message and waits" ||
      bad "without the WebView2 runtime, the passive installer ended by itself"
    xdotool key Return
    wait "$setup_pid"
    expect "the passive installer ends with 0 after the message" 0 "$?"
  else
    bad "without the WebView2 runtime, passive mode showed no message"
  fi
fi

# --- An interactive install as a user meets it: no stock text about system
# files or a restart, and the finish page's ticked "Запустить Velmora VPN",
# which starts the installed program. Wine has no WebView2 runtime (the
# runtime's key only spares the installer's own question), so the program
# says so in its message box.
if [ -n "${DISPLAY:-}" ]; then
  "$WINE" reg add "$WV2_KEY" /v pv /d 120.0.2210.91 /f </dev/null >/dev/null 2>&1
  "$WINE" "$SETUP" </dev/null >/dev/null 2>&1 &
  setup_pid=$!
  pids+=("$setup_pid")
  wizard() { "$WINE" "$DRIVER" wizard 'Установка Velmora' "$@" </dev/null 2>/dev/null | tr -d '\r'; }
  welcome="$(wizard 60 next)"
  grep -qF 'Программа установит Velmora VPN' <<<"$welcome" && ! grep -qiE 'системные файлы|перезагруз' <<<"$welcome" &&
    ok "the welcome page says what the install does, without the stock text" ||
    bad "the welcome page says what the install does, without the stock text" "$welcome"
  finish_page() { wizard 5 | grep -qxF '[x] Запустить Velmora VPN'; }
  if wait_until 120 finish_page; then
    ok "the finish page offers to start the program, ticked"
    wizard 5 next >/dev/null
    box="$("$WINE" "$DRIVER" dialog 60 </dev/null 2>/dev/null | tr -d '\r')"
    [[ "$box" == *"нужна среда Microsoft Edge WebView2 Runtime"* ]] &&
      ok "the finish page starts the installed program" ||
      bad "the finish page starts the installed program" "$box"
  else
    bad "the finish page offers to start the program, ticked" "$(wizard 5)"
  fi
  code=running
  if wait_until 60 bash -c "! kill -0 $setup_pid"; then wait "$setup_pid"; code=$?; else kill "$setup_pid"; fi
  expect "the interactive install ends with 0" 0 "$code"
  wait_until 30 program_ended || bad "the started program did not end after its message"
  "$WINE" reg delete "$WV2_KEY" /f </dev/null >/dev/null 2>&1
fi

# The program "connected": an installed engine runs and the system proxy
# points at it (at the test's port, which the uninstaller's own clean-up
# leaves alone: only the program's quit switches that proxy off).
PROXY_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
set_proxy() {  # set_proxy ENABLE SERVER
  "$WINE" reg add "$PROXY_KEY" /v ProxyEnable /t REG_DWORD /d "$1" /f </dev/null >/dev/null 2>&1
  "$WINE" reg add "$PROXY_KEY" /v ProxyServer /d "$2" /f </dev/null >/dev/null 2>&1
}
proxy_state() { echo "$(reg_value "$PROXY_KEY" ProxyEnable) $(reg_value "$PROXY_KEY" ProxyServer || echo none)"; }
start_engine() {  # start_engine FOLDER [PORT]: its xray on PORT (23081); sets engine_pid
  local port="${2:-23081}"
  sed "s/23081/$port/" "$TMP/xray.json" >"$TMP/xray-$port.json"
  "$WINE" "$1/xray-x86_64-pc-windows-msvc.exe" run -config "Z:${TMP//\//\\}\\xray-$port.json" </dev/null \
    >"$TMP/xray.log" 2>&1 &
  engine_pid=$!
  pids+=("$engine_pid")
  wait_until 60 port_open "$port" || bad "the xray in $1 did not start" "$(cat "$TMP/xray.log")"
}
engine_state() { wait_until 10 bash -c "! kill -0 $engine_pid" && echo ended || echo running; }
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# --- An update while the program runs, connected: the updater's installer
# (passive mode) asks it to quit as its tray's "Выход" does, replaces the
# files and starts the new version. A test installer of version 99.0.0 made
# from the installed files, with the stand-in of that version as the program.
NEXT=99.0.0
next_payload="$TMP/next-payload"
mkdir -p "$next_payload/icons"
(cd "$INST" && cp WebView2Loader.dll WebView2-LICENSE.txt "${ENGINES[@]}" geoip.metadb geoip-LICENSE.txt "$next_payload/" && cp icons/* "$next_payload/icons/")
cp "$STANDIN_NEXT" "$next_payload/Velmora.exe"
# zlib instead of the release's lzma: a quarter of the time for this test-only installer.
if ! out="$(makensis -V1 "-XSetCompressor /FINAL zlib" -DVERSION=$NEXT -DPAYLOAD="$next_payload" -DLICENCE=WebView2-LICENSE.txt \
    -DOUTFILE="$TMP/next-setup.exe" "$(dirname "$0")/../../installer/velmora.nsi" 2>&1)"; then
  bad "the test installer of $NEXT" "$out"
fi
cp "$STANDIN" "$INST/Velmora.exe"
"$WINE" "$INST_WIN\\Velmora.exe" </dev/null >/dev/null 2>&1 &
old_pid=$!
pids+=("$old_pid")
"$WINE" "$DRIVER" wait-window 60 >/dev/null 2>&1 || bad "the installed program shows no window"
start_engine "$INST"
set_proxy 1 127.0.0.1:23081
"$WINE" reg add "$WV2_KEY" /v pv /d 120.0.2210.91 /f </dev/null >/dev/null 2>&1
timeout 180 "$WINE" "$TMP/next-setup.exe" /PASSIVE </dev/null >/dev/null 2>&1
expect "the update in the updater's mode over the running program exits with 0" 0 "$?"
old_code=running
if wait_until 60 bash -c "! kill -0 $old_pid"; then wait "$old_pid"; old_code=$?; fi
expect "the running program quit with 0 (the tray's quit)" 0 "$old_code"
expect "its quit ended the engine" ended "$(engine_state)"
expect "its quit switched the system proxy off" "0x0 none" "$(proxy_state)"
expect "the update set nothing aside" "" "$(cd "$INST" && ls -- *.old 2>/dev/null)"
if "$WINE" "$DRIVER" wait-window 60 >/dev/null 2>&1; then
  new_exe="$("$WINE" "$DRIVER" window-exe 2>&1 | tr -d '\r')"
  expect "the new version runs from the install folder" "$INST_WIN\\Velmora.exe" "$new_exe"
  record="$("$WINE" "$DRIVER" resources "$new_exe" 2>&1 | tr -d '\r')"
  expect "the running program's version record" "fixed $NEXT.0|FileVersion=$NEXT" \
    "$(grep -E '^(fixed|FileVersion=)' <<<"$record" | paste -sd '|')"
else
  bad "the installer did not start the new version"
fi
expect "the uninstall entry names the new version" "$NEXT" "$(reg_value "$UNINSTALL" DisplayVersion)"

# --- Uninstall while the new version runs, connected, with its start-at-login
# value: the program quits as by "Выход" first; everything the installer and
# the program made goes, the user's data stays.
start_engine "$INST"
set_proxy 1 127.0.0.1:23081
"$WINE" reg add "$RUN_KEY" /v Velmora /d "\"$INST_WIN\\Velmora.exe\"" /f </dev/null >/dev/null 2>&1
expect "the start-at-login value as the program writes it" "\"$INST_WIN\\Velmora.exe\"" "$(reg_value "$RUN_KEY" Velmora)"
DATA_BEFORE="$(data_state)"
"$WINE" "$INST/uninstall.exe" /S </dev/null >/dev/null 2>&1
# The uninstaller runs from a copy of itself, so it is waited for by its effect.
wait_until 60 bash -c "[ ! -e '$INST' ] && ! '$WINE' reg query '$UNINSTALL' </dev/null >/dev/null 2>&1"
expect "the running program quit before its files went" "" "$(pgrep -f '[P]rograms.Velmora.Velmora.exe')"
expect "the engine ended" ended "$(engine_state)"
expect "the system proxy is off" "0x0 none" "$(proxy_state)"
left="$(cd "$INST" 2>/dev/null && find . | sort | tr '\n' ' ')"
expect "uninstall removes the program folder" "" "$left"
[ ! -e "$SHORTCUT" ] && ok "uninstall removes the shortcut" || bad "the shortcut is still there"
reg_key_exists "$SCHEME" && bad "the scheme is still registered" || ok "uninstall removes the scheme"
reg_key_exists "$UNINSTALL" && bad "the uninstall entry is still there" || ok "uninstall removes the entry"
reg_value "$RUN_KEY" Velmora >/dev/null && bad "the start-at-login value is still there" ||
  ok "uninstall removes the start-at-login value"
got="$(apps)"
[[ "$got" == "ok ["* && "$got" != *'"name":"Velmora"'* ]] && ok "list_installed_apps no longer shows Velmora" ||
  bad "list_installed_apps after uninstall" "$got"
expect "the data folders are untouched" "$DATA_BEFORE" "$(data_state)"

# --- A folder of the user's own chosen for the install: the user's files
# beside and under the program's stay, and the folders with them. With no
# program to quit, the uninstaller ends a leftover engine and switches off a
# system proxy left pointing at an engine's port where nothing listens; a proxy of the user's own
# and another copy's start-at-login value stay.
OWN_WIN="$LOCAL_WIN\\Apps\\Velmora"
OWN="$(unix_path "$OWN_WIN")"
OTHER_RUN='"C:\Portable\Velmora\Velmora.exe"'
own_files() { (cd "$OWN" 2>/dev/null && find . -type f | sort | xargs -r sha256sum); }
# proxy before (enable server) | proxy after | a leftover engine
while IFS='|' read -r proxy want_proxy engine; do
  name="uninstall with the proxy \"$proxy\""
  mkdir -p "$OWN/icons"
  printf 'мои заметки' >"$OWN/notes.txt"
  printf 'a picture' >"$OWN/icons/photo.png"
  printf 'my icon' >"$OWN/icons/icon-mine.ico"
  user_files="$(own_files)"
  "$WINE" "$SETUP" /S "/D=$OWN_WIN" </dev/null >/dev/null 2>&1
  [ -f "$OWN/Velmora.exe" ] && [ -f "$OWN/icons/icon.ico" ] || bad "$name: no install in $OWN_WIN"
  [ "$engine" = no ] || start_engine "$OWN"
  set_proxy $proxy
  "$WINE" reg add "$RUN_KEY" /v Velmora /d "$OTHER_RUN" /f </dev/null >/dev/null 2>&1
  "$WINE" "$OWN/uninstall.exe" /S </dev/null >/dev/null 2>&1
  wait_until 60 bash -c "[ ! -e '$OWN/uninstall.exe' ] && ! '$WINE' reg query '$UNINSTALL' </dev/null >/dev/null 2>&1" ||
    bad "$name: the uninstaller did not finish"
  expect "$name: the user's files beside and under the program stay, nothing else" "$user_files" "$(own_files)"
  expect "$name: the system proxy" "$want_proxy" "$(proxy_state)"
  [ "$engine" = no ] || expect "$name: the leftover engine ended" ended "$(engine_state)"
  expect "$name: another copy's start-at-login value stays" "$OTHER_RUN" "$(reg_value "$RUN_KEY" Velmora)"
done <<'EOF'
1 proxy.example.org:3128|0x1 proxy.example.org:3128|no
1 127.0.0.1:7890|0x0 none|yes
EOF

# --- Two copies, each in a folder of its own, and another client's engine,
# named as ours, running from a folder of its own and serving 127.0.0.1:7890.
# The first copy's uninstaller ends only that copy's program (one that does
# not take the quit request, its window behind the second copy's) and engine;
# the second copy runs on and keeps the scheme and the uninstall entry, which
# name it, and the other client's engine runs on. A system proxy at an
# engine's port stays where something listens and is switched off where
# nothing does once the first copy's engine has ended.
COPY2_WIN="$LOCAL_WIN\\Apps\\Velmora-2"
COPY2="$(unix_path "$COPY2_WIN")"
FOREIGN_WIN='C:\Other Client'
FOREIGN="$(unix_path "$FOREIGN_WIN")"
mkdir -p "$FOREIGN"
cp "$next_payload/xray-x86_64-pc-windows-msvc.exe" "$FOREIGN/"
foreign_pid="" copy2_pid=""
window_of() { [ "$("$WINE" "$DRIVER" window-exe 2>/dev/null | tr -d '\r')" = "$1" ]; }
# proxy (enable server) | proxy after the first copy's uninstall
while IFS='|' read -r proxy want_proxy; do
  name="two copies, proxy \"$proxy\""
  "$WINE" "$SETUP" /S "/D=$INST_WIN" </dev/null >/dev/null 2>&1
  # Over its running program: the second copy's installer closes that one.
  "$WINE" "$SETUP" /S "/D=$COPY2_WIN" </dev/null >/dev/null 2>&1
  [ -f "$INST/uninstall.exe" ] && [ -f "$COPY2/uninstall.exe" ] || bad "$name: the two copies are not installed"
  [ -z "$copy2_pid" ] || wait_until 30 bash -c "! kill -0 $copy2_pid" ||
    bad "$name: the second copy's installer did not close its running program"
  # (That program's quit ends the engines of every folder by their names;
  # the other client's engine is started again then.)
  if [ -z "$foreign_pid" ] || ! kill -0 "$foreign_pid" 2>/dev/null; then
    start_engine "$FOREIGN_WIN" 7890
    foreign_pid=$engine_pid
  fi
  cp "$DRIVER" "$INST/Velmora.exe"
  "$WINE" "$INST_WIN\\Velmora.exe" old-program </dev/null >/dev/null 2>&1 &
  old_pid=$!
  pids+=("$old_pid")
  wait_until 60 window_of "$INST_WIN\\Velmora.exe" || bad "$name: the first copy's program shows no window"
  start_engine "$INST_WIN" 2081
  cp "$STANDIN" "$COPY2/Velmora.exe"
  "$WINE" "$COPY2_WIN\\Velmora.exe" </dev/null >/dev/null 2>&1 &
  copy2_pid=$!
  pids+=("$copy2_pid")
  # The window FindWindow meets first is the second copy's.
  wait_until 60 window_of "$COPY2_WIN\\Velmora.exe" || bad "$name: the second copy's program shows no window"
  set_proxy $proxy
  "$WINE" "$INST/uninstall.exe" /S </dev/null >/dev/null 2>&1
  wait_until 60 bash -c "[ ! -e '$INST' ]" || bad "$name: the uninstaller did not remove the first copy"
  expect "$name: the first copy's program that did not take the request ended" ended \
    "$(wait_until 10 bash -c "! kill -0 $old_pid" && echo ended || echo running)"
  expect "$name: the first copy's engine ended" ended "$(engine_state)"
  expect "$name: the system proxy" "$want_proxy" "$(proxy_state)"
  kill -0 "$copy2_pid" 2>/dev/null && window_of "$COPY2_WIN\\Velmora.exe" &&
    ok "$name: the second copy's program runs on" || bad "$name: the second copy's program ended"
  kill -0 "$foreign_pid" 2>/dev/null && port_open 7890 && ok "$name: the other client's engine runs on" ||
    bad "$name: the other client's engine ended"
  expect "$name: the scheme opens the second copy" "\"$COPY2_WIN\\Velmora.exe\" \"%1\"" \
    "$(reg_value "$SCHEME\\shell\\open\\command" "")"
  expect "$name: the uninstall entry names the second copy" "$COPY2_WIN" "$(reg_value "$UNINSTALL" InstallLocation)"
done <<'EOF'
1 127.0.0.1:7890|0x1 127.0.0.1:7890
1 127.0.0.1:2081|0x0 none
EOF
# The second copy's uninstaller closes its program, which takes the request.
"$WINE" "$COPY2/uninstall.exe" /S </dev/null >/dev/null 2>&1
wait_until 60 bash -c "[ ! -e '$COPY2' ]" || bad "the second copy's uninstaller did not finish"
wait_until 30 bash -c "! kill -0 $copy2_pid" && ok "the second copy's uninstaller closed its program" ||
  bad "the second copy's program still runs after its uninstall"
reg_key_exists "$SCHEME" && bad "the second copy's scheme is still registered" || ok "the second copy's uninstall removes its scheme"
reg_key_exists "$UNINSTALL" && bad "the second copy's uninstall entry is still there" ||
  ok "the second copy's uninstall removes its entry"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/bin/sh
# settings.json through the Windows velmora-cmd.exe under Wine: with
# LOCALAPPDATA inside the Wine prefix, and in the Windows temporary folder
# when LOCALAPPDATA is not set. Wine sets both variables for every Windows
# process, so cmd.exe changes them for the program it starts.
# Usage: velmora_cmd_wine_test.sh PATH-TO-WINE64 PATH-TO-VELMORA-CMD.EXE
set -eu
wine="$1"
cd "$(dirname "$2")"
exe="$(basename "$2")"
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
fail=0

saved='{"subscriptionUrl":"https://example.com/sub/Пример?q=\"a\\b\"","autoConnect":true,"autoLaunch":false,"startMinimized":true,"lastServerId":"nl-1","core":"xray","connectionMode":"tun","appRoutes":[{"processName":"Мой клиент.exe","mode":"direct"}]}'

# run ENV-SETTINGS INPUT: velmora-cmd.exe's output for INPUT, started by
# cmd.exe after ENV-SETTINGS (cmd "set" commands joined by "&&").
run() {
  printf '%s\n' "$2" | "$wine" cmd /c "$1&& $exe" | tr -d '\r'
}

# windows_folder VARIABLE: the Unix path of the folder a Windows variable names.
windows_folder() {
  "$wine" winepath -u "$("$wine" cmd /c echo "%$1%" | tr -d '\r')" | tr -d '\r'
}

check() {
  name="$1" got="$2" want="$3"
  if [ "$got" != "$want" ]; then
    printf 'FAIL %s\n--- want\n%s\n--- got\n%s\n' "$name" "$want" "$got"
    fail=1
  fi
}

# LOCALAPPDATA inside the prefix.
local_dir="$WINEPREFIX/drive_c/velmora-local"
rm -rf "$local_dir"
check "save and read back" "$(run 'set LOCALAPPDATA=C:\velmora-local' "save_settings {\"settings\":$saved}
get_settings")" "ok null
ok $saved"
check "read by a new process" "$(run 'set LOCALAPPDATA=C:\velmora-local' get_settings)" "ok $saved"
[ "$(head -n 1 "$local_dir/VelmoraVPN/settings.json")" = "{" ] || { echo "FAIL no pretty settings.json in $local_dir"; fail=1; }
grep -q '"processName": "Мой клиент.exe"' "$local_dir/VelmoraVPN/settings.json" || { echo "FAIL settings.json is not UTF-8 as saved"; fail=1; }

# No LOCALAPPDATA: the temporary folder that Windows gives (TMP first).
temp_dir="$(windows_folder TMP)"
[ -d "$temp_dir" ] || { echo "FAIL the Windows temporary folder $temp_dir does not exist"; exit 1; }
rm -rf "$temp_dir/VelmoraVPN"
check "fallback save" "$(run 'set LOCALAPPDATA=' "save_settings {\"settings\":$saved}")" "ok null"
[ -f "$temp_dir/VelmoraVPN/settings.json" ] || { echo "FAIL settings.json not in $temp_dir/VelmoraVPN"; fail=1; }
check "fallback read" "$(run 'set LOCALAPPDATA=' get_settings)" "ok $saved"
rm -rf "$temp_dir/VelmoraVPN" "$local_dir"

exit "$fail"

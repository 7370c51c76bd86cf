#!/bin/sh
# End-to-end run of velmora-cmd: real process, real environment, real files.
# Usage: velmora_cmd_test.sh PATH-TO-VELMORA-CMD
set -eu
cmd="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA="$work/local"
fail=0

# expect NAME INPUT EXPECTED [ARGS...]: velmora-cmd ARGS < INPUT must print EXPECTED.
expect() {
  name="$1" input="$2" want="$3"
  shift 3
  got="$(printf '%s\n' "$input" | "$cmd" "$@")"
  if [ "$got" != "$want" ]; then
    printf 'FAIL %s\n--- want\n%s\n--- got\n%s\n' "$name" "$want" "$got"
    fail=1
  fi
}

defaults='{"subscriptionUrl":"","autoConnect":false,"autoLaunch":false,"startMinimized":false,"lastServerId":"","core":"mihomo","connectionMode":"proxy","appRoutes":[]}'
saved='{"subscriptionUrl":"https://example.com/sub/Пример","autoConnect":true,"autoLaunch":false,"startMinimized":true,"lastServerId":"nl-1","core":"xray","connectionMode":"tun","appRoutes":[{"processName":"a.exe","mode":"vpn"}]}'

expect "defaults" "get_settings" "ok $defaults"

expect "save then get, one process" "save_settings {\"settings\":$saved,\"extra\":1}
get_settings" "ok null
ok $saved"

expect "saved file read by a new process" "get_settings" "ok $saved"
[ -f "$LOCALAPPDATA/VelmoraVPN/settings.json" ] || { echo "FAIL settings.json not written"; fail=1; }
[ "$(ls "$LOCALAPPDATA/VelmoraVPN")" = "settings.json" ] || { echo "FAIL stray files beside settings.json"; fail=1; }

expect "errors" 'save_settings
save_settings {"settings":null}
Get_settings
no_such_command
save_settings [1]
save_settings {"settings":{},' 'err "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"
err "invalid args `settings` for command `save_settings`: invalid type: null, expected struct AppSettings"
err "Command Get_settings not found"
err "Command no_such_command not found"
err "velmora-cmd: arguments must be a JSON object"
err "velmora-cmd: arguments: EOF while parsing an object at line 1 column 15"'

expect "no start-up links" "get_startup_deep_links" "ok []"
expect "start-up links" "get_startup_deep_links
get_startup_deep_links" 'ok ["velmora://import?url=x","VELMORA://Add","velmora://import?url=x"]
ok ["velmora://import?url=x","VELMORA://Add","velmora://import?url=x"]' \
  "velmora://import?url=x" "velmora:/x" " velmora://y" "VELMORA://Add" "velmora://import?url=x"

expect "pending links" "take_pending_deep_links" "ok []"

printf '{' > "$LOCALAPPDATA/VelmoraVPN/settings.json"
expect "damaged settings.json" "get_settings" 'err "Не удалось распарсить settings.json: EOF while parsing an object at line 1 column 1"'

exit $fail

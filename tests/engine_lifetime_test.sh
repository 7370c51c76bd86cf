#!/usr/bin/env bash
# A program that dies while connected: its engine must die with it, and the
# next start must switch off the system proxy it left on the dead engine's
# port (a proxy of anyone else stays).
#
#   engine_lifetime_test.sh VELMORA-CMD FAKE-ENGINE
#   VELMORA_LIFETIME_WINE=WINE64 engine_lifetime_test.sh VELMORA-CMD.EXE FAKE-ENGINE.EXE
#
# velmora-cmd connects through the fake engine (as xray, found under
# binaries/ of its working folder, the subscription from a loopback server)
# and is then killed with SIGKILL: no clean-up of its own runs. The fake
# engine is told not to end with its starter by itself, so only the program's
# own tie (the job object under Wine, the parent-death signal on the host)
# can end it. Needs 127.0.0.1:2081 free and node for the subscription server.
set -euo pipefail

CMD="$1" ENGINE="$2"
WINE="${VELMORA_LIFETIME_WINE:-}"
fail=0
command -v node >/dev/null || { echo "skipped: node is missing"; exit 0; }

TMP="$(mktemp -d /tmp/velmora-lifetime.XXXXXX)"
pids=()
# The engine's command line names its path (a Windows one under Wine).
ENGINE_RUNNING="$(basename "$TMP").work.binaries.xray[.]exe"
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  pkill -9 -f "$ENGINE_RUNNING" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

mkdir -p "$TMP/work/binaries"
cp "$ENGINE" "$TMP/work/binaries/xray.exe"
export VELMORA_FAKE_ENGINE_OUTLIVE_STARTER=1

node -e '
  const body = JSON.stringify({servers: [{id: "s1", name: "Local", server: "127.0.0.1",
    uuid: "0b5c6c8e-1111-4222-8333-944455556666", sni: "www.example.com", publicKey: "pk", shortId: "ab12"}]});
  const s = require("http").createServer((q, r) => r.end(body));
  s.listen(0, "127.0.0.1", () => console.log(s.address().port));
' >"$TMP/sub.port" &
pids+=($!)
disown
for _ in $(seq 100); do [ -s "$TMP/sub.port" ] && break; sleep 0.1; done
SUB_URL="http://127.0.0.1:$(head -1 "$TMP/sub.port")/sub/token"

KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
if [ -n "$WINE" ]; then
  export WINEDEBUG=-all
  : "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
  # Wine sets LOCALAPPDATA itself: the prefix's own folder is used.
  local_dir="$("$WINE" winepath -u "$("$WINE" cmd /c echo %LOCALAPPDATA% </dev/null | tr -d '\r')" </dev/null | tr -d '\r')"
  run_cmd() { (cd "$TMP/work" && exec "$WINE" "$CMD"); }
  reg_value() {  # NAME: the value's data as reg.exe shows it, or nothing
    "$WINE" reg query "$KEY" /v "$1" </dev/null 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n {print $3}'
  }
  set_proxy() {
    "$WINE" reg add "$KEY" /v ProxyEnable /t REG_DWORD /d "$1" /f </dev/null >/dev/null
    "$WINE" reg add "$KEY" /v ProxyServer /t REG_SZ /d "$2" /f </dev/null >/dev/null
  }
  enabled() { [ "$(reg_value ProxyEnable)" = 0x1 ]; }
else
  local_dir="$TMP/local"
  export LOCALAPPDATA="$local_dir" VELMORA_HOST_REGISTRY="$TMP/registry.json"
  run_cmd() { (cd "$TMP/work" && exec "$CMD"); }
  reg_value() {
    node -e '
      const fs = require("fs"), f = process.argv[1];
      const reg = fs.existsSync(f) ? JSON.parse(fs.readFileSync(f, "utf8")) : {};
      const key = Object.keys(reg).find((k) => k.toLowerCase().endsWith("\\internet settings"));
      const v = key && reg[key][process.argv[2]];
      if (v) console.log(v.data);
    ' "$VELMORA_HOST_REGISTRY" "$1"
  }
  set_proxy() {
    node -e '
      const [f, on, server] = process.argv.slice(1);
      require("fs").writeFileSync(f, JSON.stringify({
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings": {
          ProxyEnable: {type: "REG_DWORD", data: Number(on)}, ProxyServer: {type: "REG_SZ", data: server}}}));
    ' "$VELMORA_HOST_REGISTRY" "$1" "$2"
  }
  enabled() { [ "$(reg_value ProxyEnable)" = 1 ]; }
fi
mkdir -p "$local_dir/VelmoraVPN"
printf '{"subscriptionUrl": "%s", "core": "xray"}' "$SUB_URL" >"$local_dir/VelmoraVPN/settings.json"

check() {
  local name="$1"; shift
  if "$@"; then echo "ok: $name"; else echo "FAILED: $name"; fail=1; fi
}
not() { ! "$@"; }
engine_pids() { pgrep -f "$ENGINE_RUNNING" || true; }
gone_within() {  # SECONDS: no engine of ours is left by then
  local until=$((SECONDS + $1))
  while [ -n "$(engine_pids)" ]; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
}

# 1. Connect, then kill the program (the shell's child is the program itself:
# run_cmd ends in exec, and Wine runs a program in the process it starts in).
mkfifo "$TMP/in"
run_cmd <"$TMP/in" >"$TMP/out" 2>"$TMP/err" &
program=$!
pids+=("$program")
exec 3>"$TMP/in"
echo 'start_vpn {"serverId": "s1"}' >&3
for _ in $(seq 300); do [ -s "$TMP/out" ] && break; sleep 0.1; done
answer="$(head -1 "$TMP/out" | tr -d '\r')"
check "start_vpn answers ok ($answer)" [ "$answer" = "ok null" ]
check "an engine runs" [ -n "$(engine_pids)" ]
check "the proxy points at the engine" [ "$(reg_value ProxyServer)" = "127.0.0.1:2081" ]
kill -9 "$program"
wait "$program" 2>/dev/null || true
exec 3>&-
check "the engine ends with the program" gone_within 10
check "the killed program left the proxy on" enabled

# 2. The next start switches it off and says why.
state="$(printf 'get_vpn_state\n' | run_cmd | tr -d '\r')"
want='ok {"status":"disconnected","currentServerId":null,"logs":["Windows proxy выключен: он указывал на 127.0.0.1:2081, а ядро не запущено (прошлый запуск завершился без отключения)"]}'
check "the next start switches the proxy off ($state)" [ "$state" = "$want" ]
check "the proxy is off" not enabled
check "its server value is gone" [ -z "$(reg_value ProxyServer)" ]

# 3. A proxy of another program stays as it is.
set_proxy 1 127.0.0.1:3128
state="$(printf 'get_vpn_state\n' | run_cmd | tr -d '\r')"
check "another proxy: nothing logged ($state)" [ "$state" = 'ok {"status":"disconnected","currentServerId":null,"logs":[]}' ]
check "another proxy stays on" enabled
check "another proxy keeps its server" [ "$(reg_value ProxyServer)" = "127.0.0.1:3128" ]
set_proxy 0 127.0.0.1:3128

exit "$fail"

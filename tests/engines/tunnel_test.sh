#!/usr/bin/env bash
# A real tunnel through each engine, started the way the program starts it.
#
#   tunnel_test.sh VELMORA_CMD XRAY SING_BOX MIHOMO COUNTRY_DB
#   VELMORA_TUNNEL_WINE=WINE64 tunnel_test.sh VELMORA-CMD.EXE XRAY - - -
#
# COUNTRY_DB is the country database shipped beside the engines; mihomo's
# home folder starts empty, as on a new machine, and the program must put
# the database there itself (mihomo would download it, and the client side
# has no network). With VELMORA_TUNNEL_WINE the client is the Windows
# velmora-cmd.exe under Wine (WINEPREFIX, with the Go programs' shim), lying
# beside the installed Windows engines and database, which it must find there
# first; XRAY (the host's) is the server. TUN mode is left out there (no TUN
# adapter under Wine).
#
# Two network namespaces of our own, joined by a veth pair:
#   server side: an xray VLESS + Reality (xtls-rprx-vision) server on
#                198.51.100.2:8443 and [2001:db8:5::2]:8443, its TLS cover site
#                on 198.51.100.2:9443, and a web page on 192.0.2.80:80, which
#                only the server side can reach;
#   client side: a loopback subscription server, and velmora-cmd, which runs
#                start_vpn: the program downloads the subscription, writes the
#                engine's configuration, finds the engine under binaries/ of
#                its working folder and starts it.
# The page is then fetched through the engine's local proxy port, and stop_vpn
# ends the engine. Nothing leaves the namespaces: the client side has no route
# but the veth link, the server side none but its own addresses.
set -euo pipefail

CMD="$1" XRAY="$2" SING_BOX="$3" MIHOMO="$4" COUNTRY_DB="$5"
NODE="${VELMORA_NODE:-$(command -v node)}"
# mihomo's home folder is the one in $HOME (the program finds it as mihomo does).
unset XDG_CONFIG_HOME CLASH_HOME_DIR
WINE="${VELMORA_TUNNEL_WINE:-}"
passed=0 failed=0

skip() { echo "tunnel test skipped: $*"; echo "0 passed, 0 failed, 1 skipped"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null || skip "ip (iproute2) is missing"
if [ -n "$WINE" ]; then
  for f in "$CMD" "$XRAY" "$NODE" "$WINE"; do [ -f "$f" ] || skip "$f is missing"; done
else
  for f in "$CMD" "$XRAY" "$SING_BOX" "$MIHOMO" "$NODE"; do [ -x "$f" ] || skip "$f is missing"; done
  [ -f "$COUNTRY_DB" ] || skip "the country database $COUNTRY_DB is missing"
fi

TMP="$(mktemp -d /tmp/velmora-tunnel.XXXXXX)"
SRV="velmora-tsrv-$$" CLI="velmora-tcli-$$"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for ns in "$CLI" "$SRV"; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$TMP"
}
trap cleanup EXIT

ip netns add "$SRV" || skip "this machine does not allow network namespaces"
ip netns add "$CLI"
ip link add vt-c-$$ type veth peer name vt-s-$$
ip link set vt-c-$$ netns "$CLI"
ip link set vt-s-$$ netns "$SRV"
ip -n "$CLI" link set lo up
ip -n "$CLI" addr add 198.51.100.1/24 dev vt-c-$$
ip -n "$CLI" addr add 2001:db8:5::1/64 dev vt-c-$$ nodad
ip -n "$CLI" link set vt-c-$$ up
ip -n "$SRV" link set lo up
ip -n "$SRV" addr add 192.0.2.80/32 dev lo
ip -n "$SRV" addr add 198.51.100.2/24 dev vt-s-$$
ip -n "$SRV" addr add 2001:db8:5::2/64 dev vt-s-$$ nodad
ip -n "$SRV" link set vt-s-$$ up

# The server: keys, a cover site certificate, the Reality inbound.
UUID="$("$XRAY" uuid)"
keys="$("$XRAY" x25519)"
PRIVATE_KEY="$(sed -n 's/^PrivateKey: //p' <<<"$keys")"
PUBLIC_KEY="$(sed -n 's/^Password (PublicKey): //p' <<<"$keys")"
# Digits only: YAML would read it as a number unless the writer quotes it.
SHORT_ID=20261217
COVER_CERT="$("$XRAY" tls cert --domain=cover.test)"
# The same VLESS inbound on the IPv4 and on the IPv6 address.
vless_inbound() {
  cat <<EOF
    {"listen": "$1", "port": 8443, "protocol": "vless",
     "settings": {"clients": [{"id": "$UUID", "flow": "xtls-rprx-vision"}], "decryption": "none"},
     "streamSettings": {"network": "tcp", "security": "reality",
       "realitySettings": {"target": "198.51.100.2:9443", "serverNames": ["cover.test"],
                           "privateKey": "$PRIVATE_KEY", "shortIds": ["$SHORT_ID"]}}},
EOF
}
cat >"$TMP/server.json" <<EOF
{
  "log": {"loglevel": "warning"},
  "inbounds": [
$(vless_inbound 198.51.100.2)
$(vless_inbound 2001:db8:5::2)
    {"listen": "198.51.100.2", "port": 9443, "protocol": "http", "settings": {},
     "streamSettings": {"security": "tls", "tlsSettings": {"certificates": [$COVER_CERT]}}}
  ],
  "outbounds": [{"protocol": "freedom"}]
}
EOF
PAGE="velmora tunnel page $$"
ip netns exec "$SRV" "$XRAY" run -config "$TMP/server.json" >"$TMP/server.log" 2>&1 &
pids+=($!)
ip netns exec "$SRV" "$NODE" -e '
  require("http").createServer((q, r) => r.end(process.argv[1])).listen(80, "192.0.2.80");
' "$PAGE" >"$TMP/web.log" 2>&1 &
pids+=($!)

# The client: the subscription, served on its loopback; tunnel-6 is the same
# server by its IPv6 address, bracketed as a link writes it.
server_entry() {
  cat <<EOF
{"id": "$1", "name": "Tunnel", "server": "$2", "serverPort": 8443,
  "uuid": "$UUID", "flow": "xtls-rprx-vision", "security": "reality", "sni": "cover.test",
  "fingerprint": "chrome", "publicKey": "$PUBLIC_KEY", "shortId": "$SHORT_ID"}
EOF
}
cat >"$TMP/subscription.json" <<EOF
{"servers": [$(server_entry tunnel-1 198.51.100.2), $(server_entry tunnel-6 "[2001:db8:5::2]")]}
EOF
ip netns exec "$CLI" "$NODE" -e '
  const body = require("fs").readFileSync(process.argv[1]);
  const s = require("http").createServer((q, r) => r.end(body));
  s.listen(0, "127.0.0.1", () => console.log(s.address().port));
' "$TMP/subscription.json" >"$TMP/sub.port" 2>"$TMP/sub.log" &
pids+=($!)

mkdir -p "$TMP/work/binaries"
if [ -n "$WINE" ]; then
  export WINEDEBUG=-all
  # Wine's server makes the sockets of all its programs, so it must run in the
  # client's namespace; its services start here too, away from the output.
  wineserver="$(dirname "$WINE")/wineserver"
  "$wineserver" -k 2>/dev/null && "$wineserver" -w 2>/dev/null
  ip netns exec "$CLI" "$wineserver" -p </dev/null >/dev/null 2>&1
  ip netns exec "$CLI" "$WINE" cmd /c exit </dev/null >/dev/null 2>&1
  wine_folder() { "$WINE" winepath -u "$("$WINE" cmd /c echo "%$1%" </dev/null | tr -d '\r')" </dev/null | tr -d '\r'; }
  CMD_WIN="$("$WINE" winepath -w "$CMD" </dev/null | tr -d '\r')"
  # mihomo's home folder (%USERPROFILE%\.config\mihomo), empty.
  MIHOMO_HOME="$(wine_folder USERPROFILE)/.config/mihomo"
  rm -rf "$MIHOMO_HOME"
  SHIPPED_DB="${CMD%/*}/geoip.metadb"
  # The search must find the engine beside the program.
  found_dir="${CMD_WIN%\\*}\\" engine_suffix="-x86_64-pc-windows-msvc.exe"
  ENGINE_RUNNING="x86_64-pc-windows-msvc[.]exe"
else
  # The engines under the names the program looks for, beside its working folder.
  cp "$XRAY" "$TMP/work/binaries/xray.exe"
  cp "$SING_BOX" "$TMP/work/binaries/sing-box.exe"
  cp "$MIHOMO" "$TMP/work/binaries/mihomo.exe"
  SHIPPED_DB="$TMP/work/binaries/geoip.metadb"
  cp "$COUNTRY_DB" "$SHIPPED_DB"
  # mihomo's home folder ($HOME/.config/mihomo): the home is empty.
  mkdir -p "$TMP/home"
  MIHOMO_HOME="$TMP/home/.config/mihomo"
  found_dir="$TMP/work/binaries/" engine_suffix=".exe"
  ENGINE_RUNNING="$TMP/work/binaries/"
fi

wait_for() {  # wait_for SECONDS COMMAND...: retries until the command succeeds
  local until=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
}
wait_for 10 test -s "$TMP/sub.port"
wait_for 10 ip netns exec "$SRV" "$NODE" -e 'require("net").connect(8443, "198.51.100.2").on("connect", () => process.exit(0)).on("error", () => process.exit(1))'
SUB_URL="http://127.0.0.1:$(head -1 "$TMP/sub.port")/sub/tunnel-token"

# fetch PORT: prints the page at 192.0.2.80 fetched through the HTTP proxy at
# 127.0.0.1:PORT of the client side (PORT 0: without a proxy).
fetch() {
  ip netns exec "$CLI" "$NODE" -e '
    const port = Number(process.argv[1]);
    const options = port ? {host: "127.0.0.1", port, path: "http://192.0.2.80/", headers: {host: "192.0.2.80"}}
                         : {host: "192.0.2.80", port: 80, path: "/"};
    const q = require("http").get({...options, timeout: 5000}, (r) => {
      let body = ""; r.on("data", (d) => body += d); r.on("end", () => { console.log(body); process.exit(r.statusCode === 200 ? 0 : 1); });
    });
    q.on("timeout", () => { console.error("timed out"); process.exit(1); });
    q.on("error", (e) => { console.error(e.message); process.exit(1); });
  ' "$1"
}

# result LABEL OK OUT: counts and reports one case.
result() {
  if [ "$2" -eq 1 ]; then
    echo "ok: $1"
    passed=$((passed + 1))
  else
    echo "FAILED: $1"
    sed 's/^/    /' "$3"
    failed=$((failed + 1))
  fi
}

# check NAME CORE MODE PORT [found-only]: one start, fetch, stop through
# velmora-cmd; found-only: the start need not succeed, the engine must be found.
# SERVER (default tunnel-1) is the server started.
check() {
  local name="$1" core="$2" mode="$3" port="$4" found_only="${5:-}" server="${SERVER:-tunnel-1}"
  local local_dir="$TMP/local-$name"
  mkdir -p "$local_dir/VelmoraVPN"
  printf '{"subscriptionUrl": "%s", "core": "%s", "connectionMode": "%s"}' \
    "$SUB_URL" "$core" "$mode" >"$local_dir/VelmoraVPN/settings.json"
  local out="$TMP/$name.out" ok=1 page=""
  if [ -n "$WINE" ]; then
    # Wine sets LOCALAPPDATA itself for every program: cmd.exe changes it.
    coproc VCMD { cd "$TMP/work" && exec ip netns exec "$CLI" "$WINE" cmd /c "set LOCALAPPDATA=Z:${local_dir//\//\\}&& $CMD_WIN"; }
  else
    coproc VCMD { cd "$TMP/work" && HOME="$TMP/home" LOCALAPPDATA="$local_dir" exec ip netns exec "$CLI" "$CMD"; }
  fi
  local vcmd_pid=$VCMD_PID
  # mihomo's TUN adds routing rules; its stop must take them away again.
  local rules_before=""
  [ "$mode" != tun ] || rules_before="$(routing_rules)"
  echo "start_vpn {\"serverId\": \"$server\"}" >&"${VCMD[1]}"
  local answer=""
  read -r -t 60 answer <&"${VCMD[0]}" || true
  answer="${answer%$'\r'}"
  echo "start_vpn: $answer" >"$out"
  [ "$answer" = "ok null" ] || [ -n "$found_only" ] || ok=0
  if [ $ok -eq 1 ] && [ -z "$found_only" ]; then
    if [ "$mode" = tun ]; then
      page="$(fetch 0 2>>"$out")" || ok=0
    else
      page="$(fetch "$port" 2>>"$out")" || ok=0
    fi
    echo "page: $page" >>"$out"
    [ "$page" = "$PAGE" ] || ok=0
  fi
  echo 'get_vpn_state' >&"${VCMD[1]}"
  read -r -t 10 answer <&"${VCMD[0]}" || true
  answer="${answer%$'\r'}"
  echo "state: $answer" >>"$out"
  [[ "$answer" == "ok {\"status\":\"connected\",\"currentServerId\":\"$server\","* ]] || [ -n "$found_only" ] || ok=0
  # Where the search found the engine (backslashes doubled in JSON).
  local found="Ядро найдено: $found_dir$core$engine_suffix"
  [[ "$answer" == *"\"${found//\\/\\\\}\""* ]] || { echo "no log line: $found" >>"$out"; ok=0; }
  echo 'stop_vpn' >&"${VCMD[1]}"
  read -r -t 30 answer <&"${VCMD[0]}" || true
  answer="${answer%$'\r'}"
  echo "stop_vpn: $answer" >>"$out"
  [ "$answer" = "ok null" ] || ok=0
  if pgrep -f "$ENGINE_RUNNING" >>"$out"; then
    echo "an engine still runs after stop_vpn" >>"$out"
    ok=0
  fi
  if [ "$mode" = tun ] && [ "$(routing_rules)" != "$rules_before" ]; then
    printf 'routing rules left behind:\n--- before\n%s\n--- after\n%s\n' "$rules_before" "$(routing_rules)" >>"$out"
    ok=0
  fi
  exec {VCMD[1]}>&-
  wait "$vcmd_pid" 2>/dev/null || true
  if [ -n "$found_only" ]; then
    result "$name: found as $found_dir$core$engine_suffix ($found_only)" "$ok" "$out"
  else
    result "$name: the page came through the tunnel" "$ok" "$out"
  fi
}

# The client side's IPv4 and IPv6 routing rules.
routing_rules() { ip -n "$CLI" rule; ip -n "$CLI" -6 rule; }

# busy NAME CORE PORT: another program listens on the engine's port; the
# start must fail naming the port and leave no engine and the proxy off.
busy() {
  local name="$1" core="$2" port="$3" local_dir="$TMP/local-busy-$1" out="$TMP/busy-$1.out" ok=1
  mkdir -p "$local_dir/VelmoraVPN"
  printf '{"subscriptionUrl": "%s", "core": "%s"}' "$SUB_URL" "$core" >"$local_dir/VelmoraVPN/settings.json"
  ip netns exec "$CLI" "$NODE" -e '
    require("net").createServer((c) => c.end()).listen(Number(process.argv[1]), "127.0.0.1", () => console.log("up"));
  ' "$port" >"$TMP/busy-$name.up" 2>>"$out" &
  local other=$!
  wait_for 10 test -s "$TMP/busy-$name.up" || { echo "the other program never listened" >>"$out"; ok=0; }
  local answer
  if [ -n "$WINE" ]; then
    answer="$(cd "$TMP/work" && echo 'start_vpn {"serverId": "tunnel-1"}' |
      ip netns exec "$CLI" "$WINE" cmd /c "set LOCALAPPDATA=Z:${local_dir//\//\\}&& $CMD_WIN" | tr -d '\r')"
  else
    answer="$(cd "$TMP/work" && echo 'start_vpn {"serverId": "tunnel-1"}' |
      HOME="$TMP/home" LOCALAPPDATA="$local_dir" ip netns exec "$CLI" "$CMD")"
  fi
  echo "start_vpn: $answer" >>"$out"
  [ "$answer" = "err \"Порт 127.0.0.1:$port занят другой программой. Закройте её или освободите порт и подключитесь снова\"" ] || ok=0
  if pgrep -f "$ENGINE_RUNNING" >>"$out"; then echo "an engine was left running" >>"$out"; ok=0; fi
  kill "$other" 2>/dev/null || true
  wait "$other" 2>/dev/null || true
  result "$name: a port taken by another program fails the start" "$ok" "$out"
}

no_engine() { ! pgrep -f "$ENGINE_RUNNING" >/dev/null; }

# crash NAME CORE MODE: the program is killed while connected; its engine
# must end with it, in TUN mode taking its routing rules along.
crash() {
  local name="$1" core="$2" mode="$3" local_dir="$TMP/local-crash-$1" out="$TMP/crash-$1.out" ok=1
  mkdir -p "$local_dir/VelmoraVPN"
  printf '{"subscriptionUrl": "%s", "core": "%s", "connectionMode": "%s"}' \
    "$SUB_URL" "$core" "$mode" >"$local_dir/VelmoraVPN/settings.json"
  coproc VCMD { cd "$TMP/work" && HOME="$TMP/home" LOCALAPPDATA="$local_dir" exec ip netns exec "$CLI" "$CMD"; }
  local vcmd_pid=$VCMD_PID answer="" rules_before
  rules_before="$(routing_rules)"
  echo 'start_vpn {"serverId": "tunnel-1"}' >&"${VCMD[1]}"
  read -r -t 60 answer <&"${VCMD[0]}" || true
  echo "start_vpn: $answer" >>"$out"
  [ "$answer" = "ok null" ] || ok=0
  pgrep -f "$ENGINE_RUNNING" >>"$out" || { echo "no engine ran" >>"$out"; ok=0; }
  kill -9 "$vcmd_pid"
  wait "$vcmd_pid" 2>/dev/null || true
  if ! wait_for 10 no_engine; then
    echo "the engine outlived the killed program" >>"$out"
    pkill -9 -f "$ENGINE_RUNNING" || true
    ok=0
  fi
  if [ "$mode" = tun ] && [ "$(routing_rules)" != "$rules_before" ]; then
    printf 'routing rules left behind:\n--- before\n%s\n--- after\n%s\n' "$rules_before" "$(routing_rules)" >>"$out"
    ok=0
  fi
  result "$name: the engine ends with a killed program" "$ok" "$out"
}

# A build whose dispatcher has no start_vpn yet cannot connect at all.
if ! printf 'start_vpn {}\n' | ip netns exec "$CLI" $WINE "$CMD" | grep -qv 'Command start_vpn not found'; then
  skip "velmora-cmd has no start_vpn command in this build"
fi

# Without the tunnel the page is out of reach.
if fetch 0 >/dev/null 2>&1; then
  echo "FAILED: the page is reachable without the tunnel"; failed=$((failed + 1))
else
  echo "ok: the page is out of reach without the tunnel"; passed=$((passed + 1))
fi

# The database mihomo found at its first start is the one shipped beside it.
expect_country_db() {
  if cmp -s "$SHIPPED_DB" "$MIHOMO_HOME/geoip.metadb"; then
    echo "ok: the program put the shipped country database into mihomo's empty home"; passed=$((passed + 1))
  else
    echo "FAILED: mihomo's home $MIHOMO_HOME has no copy of $SHIPPED_DB"; ls -la "$MIHOMO_HOME" 2>&1 | sed 's/^/    /'
    failed=$((failed + 1))
  fi
}

if [ -n "$WINE" ]; then
  # Wine 8 refuses Go's WSAIoctl(SIO_UDP_CONNRESET) on UDP sockets (winapi
  # error #10045): xray's socks inbound and mihomo's mixed port listen on UDP
  # too and cannot start there; sing-box's mixed inbound listens on TCP only.
  udp="cannot listen on UDP under Wine 8"
  check xray xray proxy 2081 "$udp"
  check sing-box sing-box proxy 2080
  check mihomo mihomo proxy 7890 "$udp"
  expect_country_db
  echo "mihomo TUN mode skipped: Wine has no TUN adapter"
  busy sing-box-busy sing-box 2080
else
  check xray xray proxy 2081
  check sing-box sing-box proxy 2080
  check mihomo mihomo proxy 7890
  expect_country_db
  SERVER=tunnel-6 check xray-ipv6 xray proxy 2081
  SERVER=tunnel-6 check sing-box-ipv6 sing-box proxy 2080
  SERVER=tunnel-6 check mihomo-ipv6 mihomo proxy 7890
  busy xray-busy xray 2081
  busy sing-box-busy sing-box 2080
  busy mihomo-busy mihomo 7890
  crash mihomo-crash mihomo proxy
  if [ -c /dev/net/tun ]; then
    rm -rf "$MIHOMO_HOME"
    check mihomo-tun mihomo tun 0
    expect_country_db
    crash mihomo-tun-crash mihomo tun
  else
    echo "mihomo TUN mode skipped: no /dev/net/tun here"
  fi
  # Nothing shipped and nothing to download: the start says what is missing.
  rm -rf "$MIHOMO_HOME" "$SHIPPED_DB"
  mkdir -p "$TMP/local-no-db/VelmoraVPN"
  printf '{"subscriptionUrl": "%s", "core": "mihomo"}' "$SUB_URL" >"$TMP/local-no-db/VelmoraVPN/settings.json"
  answer="$(cd "$TMP/work" && printf 'start_vpn {"serverId": "tunnel-1"}\nstop_vpn\n' |
    HOME="$TMP/home" LOCALAPPDATA="$TMP/local-no-db" timeout 60 ip netns exec "$CLI" "$CMD" || true)"
  answer="${answer%%$'\n'*}"
  want="err \"Mihomo не запустился: в его папке $MIHOMO_HOME нет базы стран (geoip.metadb), а скачать её не удалось: "
  if [[ "$answer" == "$want"* ]]; then
    echo "ok: without a country database the start says so: $answer"; passed=$((passed + 1))
  else
    echo "FAILED: without a country database: want $want..."; echo "    got: $answer"; failed=$((failed + 1))
  fi
fi

if [ $failed -ne 0 ]; then
  echo "--- server log"; cat "$TMP/server.log"
fi
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]

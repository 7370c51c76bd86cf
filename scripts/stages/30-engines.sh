# The real engines as judges: builds xray, sing-box and mihomo at pinned versions
# from the Go module proxy (once, into $CACHE_DIR/engines/), then runs the engine
# tests: every generated configuration through the engine's own check and the
# configuration schemas, and a real tunnel through each engine.
source "$(dirname "$0")/../lib.sh"

XRAY_VERSION=v1.260327.0
SING_BOX_VERSION=v1.13.12  # v1.13.13 needs a sing-tun build the module proxy does not serve
MIHOMO_VERSION=v1.19.24   # also pinned in tests/engines/mihomo/go.mod
GO_MIN_MINOR=26           # xray's go.mod asks for go 1.26

ENGINES_DIR="$CACHE_DIR/engines"
export XRAY_DIR="$ENGINES_DIR/xray-$XRAY_VERSION"
export SING_BOX_DIR="$ENGINES_DIR/sing-box-$SING_BOX_VERSION"
export MIHOMO_DIR="$ENGINES_DIR/mihomo-$MIHOMO_VERSION"

# find_go: prints the go command, installing Debian's when none is there.
find_go() {
  if [ -x /usr/local/go/bin/go ]; then echo /usr/local/go/bin/go; return; fi
  if ! command -v go >/dev/null; then need_packages golang-go >&2; fi
  command -v go
}

go_usable() {
  local minor
  minor="$("$GO" env GOVERSION | sed -n 's/^go1\.\([0-9]*\).*/\1/p')"
  [ -n "$minor" ] && [ "$minor" -ge "$GO_MIN_MINOR" ]
}

# build_engine DIR NAME GO-ARGS... (run in the background): builds into DIR/NAME
# once; the go command puts its one program into $tmp, named after the package.
build_engine() {
  local dir="$1" name="$2"; shift 2
  [ -x "$dir/$name" ] && return 0
  local tmp="$dir.tmp.$$"
  rm -rf "$tmp" && mkdir -p "$tmp"
  local start=$SECONDS
  if GOBIN="$tmp" "$GO" "$@" >"$tmp.log" 2>&1; then
    mv "$tmp"/* "$tmp/.$name" && mv "$tmp/.$name" "$tmp/$name"
    rm -rf "$dir" && mv "$tmp" "$dir"
    echo "built $name in $((SECONDS - start)) s"
  else
    cat "$tmp.log"
    echo "building $name failed"
    rm -rf "$tmp" "$tmp.log"
    return 1
  fi
  rm -f "$tmp.log"
}

build_engines() {
  export GOFLAGS="-trimpath -mod=readonly" CGO_ENABLED=0 GOTOOLCHAIN=local
  export GOMODCACHE="$CACHE_DIR/go/mod" GOCACHE="$CACHE_DIR/go/build"
  local ld="-s -w -buildid="
  local pids=()
  build_engine "$XRAY_DIR" xray install -ldflags="$ld" \
    github.com/xtls/xray-core/main@"$XRAY_VERSION" &
  pids+=($!)
  # The reality client and the uTLS fingerprints need with_utls; the linker flag
  # is the one sing-box's own release build uses.
  build_engine "$SING_BOX_DIR" sing-box install -tags with_utls \
    -ldflags="$ld -checklinkname=0" github.com/sagernet/sing-box/cmd/sing-box@"$SING_BOX_VERSION" &
  pids+=($!)
  # mihomo carries a replace directive, so it builds from our own module.
  (cd "$ROOT/tests/engines/mihomo" && build_engine "$MIHOMO_DIR" mihomo install -ldflags="$ld" \
    github.com/metacubex/mihomo) &
  pids+=($!)
  local failed=0 p
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  return $failed
}

GO="$(find_go)"
if go_usable; then
  log "engines: xray $XRAY_VERSION, sing-box $SING_BOX_VERSION, mihomo $MIHOMO_VERSION"
  start=$SECONDS
  build_engines
  echo "engines ready in $((SECONDS - start)) s"
  export VELMORA_XRAY="$XRAY_DIR/xray" VELMORA_SING_BOX="$SING_BOX_DIR/sing-box" VELMORA_MIHOMO="$MIHOMO_DIR/mihomo"
else
  log "engines: $("$GO" version) is older than go1.$GO_MIN_MINOR; engine checks and tunnels will be skipped"
fi

# The schema checker's packages (pinned by its lock file).
if ! command -v node >/dev/null; then need_packages nodejs npm; fi
(cd "$ROOT/tests/engines" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
export VELMORA_NODE="$(command -v node)" VELMORA_SCHEMA_CHECK="$ROOT/tests/engines/schema_check.mjs"
export VELMORA_SHARED_DIR="$SHARED_DIR"
# mihomo's home folder with an empty country database, which the engine would
# otherwise download when it starts.
export VELMORA_MIHOMO_HOME="$ENGINES_DIR/mihomo-home"
if [ ! -f "$VELMORA_MIHOMO_HOME/geoip.metadb" ]; then
  mkdir -p "$VELMORA_MIHOMO_HOME"
  node "$ROOT/tests/engines/empty_country_db.mjs" "$VELMORA_MIHOMO_HOME/geoip.metadb"
fi

# The judges run in a network namespace of their own when the machine allows
# one, so an engine that reaches out finds no network.
configure "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SHARED_DIR="$SHARED_DIR"
cmake --build "$BUILD" -j "$JOBS" --target velmora_engine_tests velmora-cmd
judges=("$BUILD/native/engine/velmora_engine_tests" --gtest_filter='EngineJudge*')
if unshare --net true 2>/dev/null; then
  unshare --net sh -c 'ip link set lo up 2>/dev/null; exec "$@"' judges "${judges[@]}"
else
  echo "no network namespace allowed here: the judges run in the machine's own network"
  "${judges[@]}"
fi

# A real tunnel through each engine, started by start_vpn (it makes its own
# network namespaces, or says why it cannot).
if [ -n "${VELMORA_XRAY:-}" ]; then
  bash "$ROOT/tests/engines/tunnel_test.sh" "$BUILD/velmora-cmd" \
    "$VELMORA_XRAY" "$VELMORA_SING_BOX" "$VELMORA_MIHOMO" "$VELMORA_MIHOMO_HOME"
else
  echo "tunnel test skipped: the engines were not built"
fi

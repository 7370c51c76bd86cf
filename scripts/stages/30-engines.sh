# The real engines as judges: builds xray, sing-box and mihomo at pinned versions
# from the Go module proxy (once, into $CACHE_DIR/engines/; also for Windows,
# which the release stage packages) and the country database shipped beside
# them, then runs the engine tests: every
# generated configuration through the engine's own check and the
# configuration schemas, and a real tunnel through each engine.
source "$(dirname "$0")/../lib.sh"
source "$ROOT/scripts/engines.sh"

GO="$(find_go)"
if go_usable; then
  log "engines: xray $XRAY_VERSION, sing-box $SING_BOX_VERSION, mihomo $MIHOMO_VERSION"
  start=$SECONDS
  build_engines linux
  echo "engines ready in $((SECONDS - start)) s"
  start=$SECONDS
  build_engines windows
  echo "Windows engines ready in $((SECONDS - start)) s"
  export VELMORA_XRAY="$XRAY_DIR/xray" VELMORA_SING_BOX="$SING_BOX_DIR/sing-box" VELMORA_MIHOMO="$MIHOMO_DIR/mihomo"
else
  log "engines: $("$GO" version) is older than go1.$GO_MIN_MINOR; engine checks and tunnels will be skipped"
fi

# The schema checker's packages (pinned by its lock file).
if ! command -v node >/dev/null; then need_packages nodejs npm; fi
(cd "$ROOT/tests/engines" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
export VELMORA_NODE="$(command -v node)" VELMORA_SCHEMA_CHECK="$ROOT/tests/engines/schema_check.mjs"
export VELMORA_SHARED_DIR="$SHARED_DIR"
make_country_db
export VELMORA_COUNTRY_DB="$COUNTRY_DB_DIR/$COUNTRY_DB_FILE"

# The judges run in a network namespace of their own when the machine allows
# one, so an engine that reaches out finds no network.
configure_native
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
    "$VELMORA_XRAY" "$VELMORA_SING_BOX" "$VELMORA_MIHOMO" "$VELMORA_COUNTRY_DB"
else
  echo "tunnel test skipped: the engines were not built"
fi

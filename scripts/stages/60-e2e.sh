# End to end: the built interface in Debian's Chromium against the real native side
# (velmora-devserver, the fake engine, loopback HTTPS stand-ins of the maker's service).
# Needs the host build (build/, stage 10) and ui/dist (stage 40); builds what is missing.
source "$(dirname "$0")/../lib.sh"
need_packages "${NATIVE_PACKAGES[@]}" chromium openssl

configure_native
cmake --build "$BUILD" -j "$JOBS" --target velmora-devserver velmora_fake_engine \
  velmora_host_reg velmora_host_taskkill velmora_host_cmd
if [ ! -f "$ROOT/ui/dist/index.html" ] || [ ! -d "$ROOT/ui/node_modules" ]; then
  (cd "$ROOT/ui" && npm ci --no-audit --no-fund --cache "$CACHE_DIR/npm" && npm run build)
fi
"$ROOT/ui/tests/e2e/run" "$BUILD"

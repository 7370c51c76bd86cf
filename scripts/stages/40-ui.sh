# Web interface: install, typecheck, unit tests, build, then the built page in Debian's Chromium.
source "$(dirname "$0")/../lib.sh"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  need_packages nodejs npm
fi
need_packages chromium

cd "$ROOT/ui"
npm ci --no-audit --no-fund --cache "$CACHE_DIR/npm"
npm run typecheck
npm test
npm run build
npm run size
npm run test:browser

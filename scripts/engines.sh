# The three engines at pinned versions, built once from the Go module proxy
# into $CACHE_DIR/engines/ (outside the checkout) for Linux and for 64-bit
# Windows. Shared by the engine and release stages; source it after lib.sh.

XRAY_VERSION=v1.260327.0
SING_BOX_VERSION=v1.13.12  # v1.13.13 needs a sing-tun build the module proxy does not serve
MIHOMO_VERSION=v1.19.24   # also pinned in tests/engines/mihomo/go.mod
GO_MIN_MINOR=26           # xray's go.mod asks for go 1.26

ENGINES_DIR="$CACHE_DIR/engines"
export XRAY_DIR="$ENGINES_DIR/xray-$XRAY_VERSION"
export SING_BOX_DIR="$ENGINES_DIR/sing-box-$SING_BOX_VERSION"
export MIHOMO_DIR="$ENGINES_DIR/mihomo-$MIHOMO_VERSION"
# The Windows builds, each one folder holding <name>.exe.
WINDOWS_SUFFIX=windows-amd64
export XRAY_WINDOWS_DIR="$XRAY_DIR-$WINDOWS_SUFFIX"
export SING_BOX_WINDOWS_DIR="$SING_BOX_DIR-$WINDOWS_SUFFIX"
export MIHOMO_WINDOWS_DIR="$MIHOMO_DIR-$WINDOWS_SUFFIX"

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

# build_engine DIR FILE GO-ARGS... (run in the background): builds into
# DIR/FILE once. GOPATH is a fresh folder, so its bin/ holds the one program
# (in bin/<goos>_<goarch>/ for a cross build, where GOBIN is refused).
build_engine() {
  local dir="$1" file="$2"; shift 2
  [ -x "$dir/$file" ] && return 0
  local tmp="$dir.tmp.$$"
  rm -rf "$tmp" "$tmp.gopath" && mkdir -p "$tmp"
  local start=$SECONDS
  if GOPATH="$tmp.gopath" "$GO" "$@" >"$tmp.log" 2>&1; then
    find "$tmp.gopath/bin" -type f -exec mv {} "$tmp/$file" \;
    rm -rf "$dir" "$tmp.gopath" && mv "$tmp" "$dir"
    echo "built $dir/$file in $((SECONDS - start)) s"
  else
    cat "$tmp.log"
    echo "building $dir/$file failed"
    rm -rf "$tmp" "$tmp.gopath" "$tmp.log"
    return 1
  fi
  rm -f "$tmp.log"
}

# build_engines linux|windows: the three engines for that system, side by side.
build_engines() {
  local goos="$1" exe="" xray_dir="$XRAY_DIR" sing_box_dir="$SING_BOX_DIR" mihomo_dir="$MIHOMO_DIR"
  if [ "$goos" = windows ]; then
    exe=.exe xray_dir="$XRAY_WINDOWS_DIR" sing_box_dir="$SING_BOX_WINDOWS_DIR" mihomo_dir="$MIHOMO_WINDOWS_DIR"
  fi
  (
    export GOOS="$goos" GOARCH=amd64 GOFLAGS="-trimpath -mod=readonly" CGO_ENABLED=0 GOTOOLCHAIN=local
    export GOMODCACHE="$CACHE_DIR/go/mod" GOCACHE="$CACHE_DIR/go/build"
    local ld="-s -w -buildid="
    local pids=()
    build_engine "$xray_dir" "xray$exe" install -ldflags="$ld" \
      github.com/xtls/xray-core/main@"$XRAY_VERSION" &
    pids+=($!)
    # The reality client and the uTLS fingerprints need with_utls; the linker
    # flag is the one sing-box's own release build uses.
    build_engine "$sing_box_dir" "sing-box$exe" install -tags with_utls \
      -ldflags="$ld -checklinkname=0" github.com/sagernet/sing-box/cmd/sing-box@"$SING_BOX_VERSION" &
    pids+=($!)
    # mihomo carries a replace directive, so it builds from our own module.
    (cd "$ROOT/tests/engines/mihomo" && build_engine "$mihomo_dir" "mihomo$exe" install -ldflags="$ld" \
      github.com/metacubex/mihomo) &
    pids+=($!)
    local failed=0 p
    for p in "${pids[@]}"; do wait "$p" || failed=1; done
    exit $failed
  )
}

# make_mihomo_home (needs node): VELMORA_MIHOMO_HOME, mihomo's home folder
# with an empty country database, which the engine would otherwise download
# when it starts.
make_mihomo_home() {
  export VELMORA_MIHOMO_HOME="$ENGINES_DIR/mihomo-home"
  if [ ! -f "$VELMORA_MIHOMO_HOME/geoip.metadb" ]; then
    mkdir -p "$VELMORA_MIHOMO_HOME"
    node "$ROOT/tests/engines/empty_country_db.mjs" "$VELMORA_MIHOMO_HOME/geoip.metadb"
  fi
}

#!/usr/bin/env bash
# The desktop program on a virtual display, in a network namespace of its own (as the
# desktop test runs it): the time from start to the window on screen and to the page's
# first painted frame, over several starts; then the processor cost of the idle program
# (the program and its web view's processes) with the window shown and hidden to the tray.
#
#   bench/desktop/start_and_idle.sh [BUILD_DIR] [STARTS] [SECONDS]
#
# Needs the built program and x_close (cmake --build BUILD_DIR --target velmora x_close),
# xvfb-run, dbus-run-session and x11-utils.
set -euo pipefail

build="$(cd "${1:-$(dirname "$0")/../../build}" && pwd)"
starts="${2:-5}"
seconds="${3:-10}"

if [ -z "${VELMORA_BENCH_INNER:-}" ]; then
  isolate=(unshare --net --)
  [ "$(id -u)" -eq 0 ] || isolate=(unshare --net --map-root-user --)
  exec env VELMORA_BENCH_INNER=1 "${isolate[@]}" xvfb-run -a -s "-screen 0 1024x800x24" \
    dbus-run-session -- "$0" "$build" "$starts" "$seconds"
fi

work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait; rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export LOCALAPPDATA="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export VELMORA_HOST_REGISTRY="$work/registry.json" VELMORA_LOG_BRIDGE=1

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# Processor seconds used so far by process $1 and everything below it.
tree_cpu() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v root="$1" '
    { split($0, a, ") "); split(a[2], f, " "); pid = $1; parent[pid] = f[2]; ticks[pid] = f[12] + f[13] }
    END { for (p in ticks) { q = p; while (q > 1) { if (q == root) { total += ticks[p]; break } q = parent[q] } }
          printf "%.2f", total / 100 }'
}

start() {
  "$build/velmora" > "$work/out.log" 2> "$work/err.log" &
  pid=$!
}

stop() {
  kill -TERM "$pid"
  wait "$pid" || true
}

# wait_until CMD...: polls CMD every 10 ms, 60 s at most.
wait_until() {
  for _ in $(seq 6000); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || { echo "the program ended: $(cat "$work/err.log")" >&2; exit 1; }
    sleep 0.01
  done
  echo "not within 60 s: $*" >&2
  exit 1
}
window_shown() { xwininfo -name Velmora 2>/dev/null | grep -q "Map State: IsViewable"; }
page_says() { grep -qF "velmora: page $1" "$work/err.log"; }

echo "start to window and to first painted page ($starts starts, seconds):"
windows=() pages=()
for i in $(seq "$starts"); do
  t0="$(now)"
  start
  wait_until window_shown
  t1="$(now)"
  wait_until page_says painted
  t2="$(now)"
  windows+=("$(since "$t0" "$t1")") pages+=("$(since "$t0" "$t2")")
  echo "  start $i: window $(since "$t0" "$t1") s, page $(since "$t0" "$t2") s"
  [ "$i" -eq "$starts" ] || stop
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "  median: window $(median "${windows[@]}") s, page $(median "${pages[@]}") s"

# The last start stays up: idle, shown and then hidden.
sleep 3
a="$(tree_cpu "$pid")"; sleep "$seconds"; b="$(tree_cpu "$pid")"
shown="$(awk -v a="$a" -v b="$b" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * (b - a) / s }')"
"$build/x_close" Velmora
wait_until page_says hidden
sleep 3
a="$(tree_cpu "$pid")"; sleep "$seconds"; b="$(tree_cpu "$pid")"
hidden="$(awk -v a="$a" -v b="$b" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * (b - a) / s }')"
echo "idle program, % of one core over $seconds s: window shown $shown %, hidden to the tray $hidden %"
stop

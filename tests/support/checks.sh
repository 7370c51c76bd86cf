# The checks the shell-script tests share; source it. Each check prints
# "ok: NAME" or "FAILED: NAME" with the difference and counts into $passed
# and $failed.
passed=0 failed=0
ok() { echo "ok: $1"; passed=$((passed + 1)); }
bad() { echo "FAILED: $1"; [ -z "${2:-}" ] || sed 's/^/    /' <<<"$2"; failed=$((failed + 1)); }
expect() {  # expect NAME WANT GOT
  if [ "$3" = "$2" ]; then ok "$1"; else bad "$1" "want: $2
got:  $3"; fi
}
wait_until() {  # wait_until SECONDS COMMAND...: until COMMAND succeeds, else exit status 1
  local until=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.2
  done
}

# libFuzzer build (clang, ASan + UBSan) into build/fuzz, then a short bounded
# run of every fuzz program found there, seeded from tests/corpus/<name>/.
source "$(dirname "$0")/../lib.sh"
need_packages "${NATIVE_PACKAGES[@]}" clang libclang-rt-14-dev llvm

FUZZ_BUILD="$BUILD/fuzz"
FUZZ_SECONDS="${VELMORA_FUZZ_SECONDS:-20}"

# Line tables only: enough for the file and line of a crash's frames, and cheaper to compile.
CC=clang CXX=clang++ configure "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG -gline-tables-only" \
  -DVELMORA_FUZZ=ON -DVELMORA_BENCH=OFF -DVELMORA_SHELL=OFF -DVELMORA_SHARED_DIR="$SHARED_DIR"
cmake --build "$FUZZ_BUILD" --target fuzz_all -j "$JOBS"

mapfile -t programs < <(find "$FUZZ_BUILD" -type f -perm -u+x -name '*_fuzz' | sort)
[ ${#programs[@]} -gt 0 ] || { echo "no fuzz programs were built" >&2; exit 1; }

# One fuzz program: a scratch corpus for new inputs; the checked-in seeds are only read.
fuzz_one() {
  local program="$1" name work output
  name="$(basename "$program")"
  work="$FUZZ_BUILD/corpus/$name"
  output="$work.log"
  mkdir -p "$work"
  local seeds=()
  [ -d "$ROOT/tests/corpus/$name" ] && seeds+=("$ROOT/tests/corpus/$name")
  if ! (cd "$FUZZ_BUILD" && "$program" -max_total_time="$FUZZ_SECONDS" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 "$work" "${seeds[@]}" >"$output" 2>&1); then
    cat "$output"
    echo "$name found a failure (reproducer in $FUZZ_BUILD)" >&2
    return 1
  fi
  echo "$name: $(grep -E '^stat::number_of_executed_units' "$output" | awk '{print $2}') runs in ${FUZZ_SECONDS}s"
}

# The programs run side by side, one per core.
log "fuzzing ${#programs[@]} programs for ${FUZZ_SECONDS}s each"
failed=0
running=0
for program in "${programs[@]}"; do
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$program" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ "$failed" -eq 0 ]

# libFuzzer build (clang, ASan + UBSan) into build/fuzz, then a short bounded
# run of every fuzz program found there, seeded from tests/corpus/<name>/.
source "$(dirname "$0")/../lib.sh"
need_packages "${NATIVE_PACKAGES[@]}" clang libclang-rt-14-dev llvm

FUZZ_BUILD="$BUILD/fuzz"
FUZZ_SECONDS="${VELMORA_FUZZ_SECONDS:-20}"

CC=clang CXX=clang++ configure "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_FUZZ=ON -DVELMORA_BENCH=OFF -DVELMORA_SHELL=OFF -DVELMORA_SHARED_DIR="$SHARED_DIR"
cmake --build "$FUZZ_BUILD" --target fuzz_all -j "$JOBS"

mapfile -t programs < <(find "$FUZZ_BUILD" -type f -perm -u+x -name '*_fuzz' | sort)
[ ${#programs[@]} -gt 0 ] || { echo "no fuzz programs were built" >&2; exit 1; }

for program in "${programs[@]}"; do
  name="$(basename "$program")"
  # New inputs go to a scratch corpus; the checked-in seeds are only read.
  work="$FUZZ_BUILD/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "$ROOT/tests/corpus/$name" ] && seeds+=("$ROOT/tests/corpus/$name")
  log "fuzzing $name for ${FUZZ_SECONDS}s"
  output="$work.log"
  if ! (cd "$FUZZ_BUILD" && "$program" -max_total_time="$FUZZ_SECONDS" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 "$work" "${seeds[@]}" >"$output" 2>&1); then
    cat "$output"
    echo "$name found a failure (reproducer in $FUZZ_BUILD)" >&2
    exit 1
  fi
  grep -E "^stat::number_of_executed_units|^Done" "$output" || true
done

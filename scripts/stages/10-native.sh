# Native build and tests on the host (build/), then the same tests under ASan + UBSan.
source "$(dirname "$0")/../lib.sh"
need_packages "${NATIVE_PACKAGES[@]}"

configure_native
cmake --build "$BUILD" -j "$JOBS"
run_ctest "$BUILD"

configure "$BUILD/asan" -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BENCH=OFF -DVELMORA_SHARED_DIR="$SHARED_DIR"
cmake --build "$BUILD/asan" -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest "$BUILD/asan"

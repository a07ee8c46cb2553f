#!/usr/bin/env bash
# Set-up, build, run and test Quillmark on Debian 12.
#   ./quillmark.sh run    install what is missing, build, start the window
#   ./quillmark.sh test   install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake g++ make qt6-base-dev libgl-dev libgtest-dev libbenchmark-dev xvfb xauth xdotool clang libclang-rt-14-dev dpkg-dev)
JOBS=$(nproc)

install_missing() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitizer_tests() {
  local flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  build build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLMARK_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS"
}

# Each fuzz target for a bounded time from seeds the fixture builder makes; any
# crash, leak, sanitizer report or slow input fails the run.
fuzz() {
  CC=clang CXX=clang++ build build-fuzz -DQUILLMARK_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
  rm -rf build-fuzz/corpus
  ./build-fuzz/bin/make_seeds build-fuzz/corpus
  local target
  for target in map_open rebuild templates; do
    echo "fuzzing $target for ${FUZZ_SECONDS:-60} s"
    timeout $(( ${FUZZ_SECONDS:-60} + 120 )) ./build-fuzz/bin/fuzz_$target -max_total_time="${FUZZ_SECONDS:-60}" \
      -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 build-fuzz/corpus/$target 2>build-fuzz/fuzz_$target.log \
      || { tail -50 build-fuzz/fuzz_$target.log; echo "fuzz_$target failed"; return 1; }
    grep -E "stat::number_of_executed_units|stat::new_units_added" build-fuzz/fuzz_$target.log
  done
}

case "${1:-}" in
  run)
    install_missing
    build build
    exec ./build/bin/quillmark
    ;;
  test)
    install_missing
    build build
    ctest --test-dir build --output-on-failure -j "$JOBS"
    sanitizer_tests
    fuzz
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Set-up, build, run and test Quillmark on Debian 12.
#   ./quillmark.sh run    install what is missing, build, start the window
#   ./quillmark.sh test   install what is missing, build, run every test
#   ./quillmark.sh fuzz [SECONDS]   the fuzz targets with random seeds, on every core
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake g++ make qt6-base-dev libgl-dev libgtest-dev libbenchmark-dev xvfb xauth xdotool twm clang
  libclang-rt-14-dev dpkg-dev man-db lintian desktop-file-utils appstream clang-format clang-tidy shared-mime-info
  libglib2.0-bin tmux zsh)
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

build() {  # build DIR [cmake options...]; BUILD_TARGETS limits what is built
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
}

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitizer_tests() {
  local flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  build build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLMARK_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS"
}

# The package as Debian's tools judge it: lintian on the .deb (its informational
# tags too), the desktop entry and the AppStream entry; any finding fails. Then the
# type of map files as the desktop sees it once the package is installed.
package_checks() {
  rm -f build/quillmark_*.deb
  (cd build && cpack -G DEB >cpack.log 2>&1) || { tail -20 build/cpack.log; echo "cpack failed"; return 1; }
  local deb report
  deb=$(ls build/quillmark_*.deb)
  # The compiler packs messages it copies by their length without the ending NUL,
  # so the ends of two read as one word to lintian's spelling check of binaries.
  report=$(lintian --display-info --fail-on error,warning,info --suppress-tags spelling-error-in-binary "$deb" 2>&1) ||
    { echo "$report"; echo "lintian: $deb"; return 1; }
  report=$(grep -v '^running with root privileges' <<<"$report" || true)
  [ -z "$report" ] || { echo "$report"; return 1; }
  report=$(desktop-file-validate packaging/quillmark.desktop 2>&1)
  [ -z "$report" ] || { echo "$report"; echo "desktop-file-validate: packaging/quillmark.desktop"; return 1; }
  report=$(appstreamcli validate --no-net packaging/org.quillmark.quillmark.metainfo.xml 2>&1) \
    || { echo "$report"; return 1; }
  grep -q '^[EWI]:' <<<"$report" && { echo "$report"; return 1; }
  map_type_checks "$deb" || return 1
  echo "package checks: $deb, the desktop entry, the AppStream entry and the map type are clean"
}

# The package's MIME entry, installed into a folder of its own with the database
# built as shared-mime-info's trigger builds it: gio gives the demo map the type of
# Halo 2 maps, and a linker map (a ".map" text file) not.
map_type_checks() {
  local deb=$1 root type
  root=$(mktemp -d)
  dpkg-deb -x "$deb" "$root"
  [ -f "$root/usr/share/mime/packages/quillmark.xml" ] || { echo "the package has no MIME entry"; rm -rf "$root"; return 1; }
  update-mime-database "$root/usr/share/mime" >/dev/null 2>&1 || { echo "update-mime-database failed"; rm -rf "$root"; return 1; }
  printf 'Archive member included to satisfy reference by file (symbol)\n\n/usr/lib/crt1.o  (_start)\n' >"$root/linker.map"
  for file in usr/share/quillmark/demo.map linker.map; do
    type=$(XDG_DATA_HOME="$root/usr/share" XDG_DATA_DIRS=/usr/share gio info -a standard::content-type "$root/$file" 2>/dev/null |
      sed -n 's/^ *standard::content-type: //p')
    case $file:$type in
      *demo.map:application/x-halo2-map | linker.map:text/plain) ;;
      *) echo "gio gives $file the type '$type'"; rm -rf "$root"; return 1 ;;
    esac
  done
  rm -rf "$root"
}

# Our sources, as the repository lists them.
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files "$@"
  else
    find app bench cli demo editor fuzz mapimage output plugins recipes tests tools -name "$1" | sort
  fi
}

# The house style (.clang-format) and the lint checks (.clang-tidy) over every
# source file the build compiles; any difference or finding fails.
style_checks() {
  clang-format --dry-run --Werror $(sources '*.cpp' '*.h') \
    || { echo "clang-format: run clang-format -i on the files above"; return 1; }
  local report
  # The fuzz targets are built by clang with flags of their own, in build-fuzz.
  report=$(sources '*.cpp' | grep -v '^fuzz/' | xargs -P "$JOBS" -n 4 clang-tidy -p build --quiet 2>/dev/null) \
    || { echo "$report"; echo "clang-tidy found the above"; return 1; }
  echo "style checks: clang-format and clang-tidy are clean"
}

FUZZ_TARGETS=(map_open rebuild templates finder recipe)
# Runs per target in CI: about a minute each on one core.
declare -A FUZZ_RUNS=([map_open]=600000 [rebuild]=30000 [templates]=170000 [finder]=3000 [recipe]=120000)
# Longest input per target; 0 lets libFuzzer take it from the seeds. The
# rebuild's inputs must hold a map grown by 65536 bytes (its seeds do) with room to
# grow, so that requests in place are reached.
declare -A FUZZ_MAX_LEN=([map_open]=0 [rebuild]=150000 [templates]=0 [finder]=10 [recipe]=65536)

# UndefinedBehaviorSanitizer's vptr check is left out (the suite in build-asan keeps
# it): it looks each object's vtable address up in a cache of 128 entries, and
# where ASLR puts the vtables decides which calls miss it, a branch the coverage
# counts, so runs of the same seed took different inputs.
build_fuzz() {
  CC=clang CXX=clang++ build build-fuzz -DQUILLMARK_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined"
  rm -rf build-fuzz/corpus
  ./build-fuzz/bin/make_seeds build-fuzz/corpus
}

# fuzz_target NAME LOG [libFuzzer options...]: fails on any crash, leak, sanitizer
# report or slow input, and shows the end of the log. With a fixed -seed and -runs
# the run takes the same inputs every time, on any machine and from any folder:
# - the seeds are given as a list in the order of their names: libFuzzer takes a
#   folder's files in the order the file system lists them (a hash of the names
#   on ext4, the order they were made on tmpfs), and many seeds have one size;
#   what the run adds goes to a folder of its own, build-fuzz/found/NAME;
# - -use_cmp=0: the values libFuzzer's compare tables take into inputs include
#   addresses (the sanitizers' checks compare them), which ASLR changes;
# - -reload=0: a reload, once a second, runs again every file of the corpus
#   folder no longer in the corpus (a seed that was reduced), so the clock
#   decided how many of the runs those took;
# - env --default-signal: the output's clean-up leaves alone each signal the
#   process ignores or handles, in branches the coverage counts, and a parent
#   leaves some ignored (a shell's background job SIGINT and SIGQUIT, nohup
#   SIGHUP).
fuzz_target() {
  local target=$1 log=$2 found=build-fuzz/found/$1 seeds
  shift 2
  rm -rf "$found" && mkdir -p "$found"
  # No newline after the last name: libFuzzer would take it as part of the name.
  seeds=$(printf '%s\n' build-fuzz/corpus/$target/* | LC_ALL=C sort | paste -sd,)
  printf '%s' "$seeds" >"build-fuzz/seeds_$target.list"
  env --default-signal ./build-fuzz/bin/fuzz_$target -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -use_cmp=0 -reload=0 -artifact_prefix=build-fuzz/ "$@" -seed_inputs=@build-fuzz/seeds_$target.list "$found" \
    2>"$log" \
    || { tail -50 "$log"; echo "fuzz_$target failed"; return 1; }
  grep -E "stat::number_of_executed_units|stat::new_units_added" "$log" || true
}

# CI's fuzz step: every input of the regression corpus under fuzz/regressions, then
# each target from the seeds with a fixed seed and a fixed number of runs, so the
# same commit always gives the same result.
fuzz_fixed() {
  build_fuzz
  local target
  for target in "${FUZZ_TARGETS[@]}"; do
    if [ -d fuzz/regressions/$target ]; then
      echo "replaying fuzz/regressions/$target"
      ./build-fuzz/bin/fuzz_$target fuzz/regressions/$target/* 2>build-fuzz/regressions_$target.log \
        || { tail -50 build-fuzz/regressions_$target.log; echo "a regression of fuzz_$target failed"; return 1; }
    fi
    echo "fuzzing $target for ${FUZZ_RUNS[$target]} runs"
    fuzz_target "$target" build-fuzz/fuzz_$target.log -seed=1 \
      -runs="${FUZZ_RUNS[$target]}" -max_len="${FUZZ_MAX_LEN[$target]}"
  done
}

# Longer runs with random seeds on every core: ./quillmark.sh fuzz [SECONDS].
# A finding is left as build-fuzz/crash-*; it belongs in fuzz/regressions and in a
# table test.
fuzz_random() {
  local seconds=${1:-600} target
  build_fuzz
  for target in "${FUZZ_TARGETS[@]}"; do
    echo "fuzzing $target for $seconds s on $JOBS processes"
    ./build-fuzz/bin/fuzz_$target -fork="$JOBS" -max_total_time="$seconds" -max_len="${FUZZ_MAX_LEN[$target]}" \
      -timeout=10 -rss_limit_mb=4096 \
      -artifact_prefix=build-fuzz/ build-fuzz/corpus/$target 2>build-fuzz/fuzz_$target.log \
      || { tail -50 build-fuzz/fuzz_$target.log; echo "fuzz_$target failed"; return 1; }
    grep -E "^#[0-9]+" build-fuzz/fuzz_$target.log | tail -1
  done
}

case "${1:-}" in
  run)
    install_missing
    BUILD_TARGETS="quillmark quillmark-cli demo_files" build build
    exec ./build/bin/quillmark
    ;;
  test)
    install_missing
    build build -DQUILLMARK_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    ctest --test-dir build --output-on-failure -j "$JOBS"
    package_checks
    style_checks
    sanitizer_tests
    fuzz_fixed
    ;;
  fuzz)
    install_missing
    fuzz_random "${2:-}"
    ;;
  *)
    echo "usage: $0 run|test|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Sets up and runs every test: the tree's checks (structure, format), the Windows build
# (build-win/, whose programs the normal build's wine tests run under Wine), the normal build
# (build/), the sanitizer build (build-asan/: AddressSanitizer and UndefinedBehaviorSanitizer,
# GCC Debug), the other compilers and build types (scripts/compilers.sh), the streaming tests
# under ThreadSanitizer (build-tsan/) and the reader's fuzz target for a bounded time. The run
# command uses a build folder of its own (build-run/), so the two never share a cache.
#   MOVRIN_JOBS=N               parallel build jobs (default: the number of cores)
#   MOVRIN_TEST_JOBS=N          parallel tests (default: twice the build jobs: most tests wait
#                               on processes, windows and Wine more than they compute)
#   MOVRIN_TEST_CONFIGS=all     every configuration (the default)
#   MOVRIN_TEST_CONFIGS=normal  the checks, the Windows build and the normal configuration
#   MOVRIN_TEST_CONFIGS=others  the checks and every configuration but the normal one (CI runs
#                               the normal one in its fresh root, so it is not run twice)
# A test that does not run (a skip, a disabled test) fails the run, as a failed test does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=${MOVRIN_JOBS:-$(nproc)}
test_jobs=${MOVRIN_TEST_JOBS:-$((2 * jobs))}
configs=${MOVRIN_TEST_CONFIGS:-all}
case "$configs" in
  all | normal | others) ;;
  *) echo "test.sh: MOVRIN_TEST_CONFIGS is all, normal or others, not '$configs'" >&2; exit 2 ;;
esac
export MOVRIN_JOBS=$jobs MOVRIN_TEST_JOBS=$test_jobs

started=$(date +%s)
elapsed() { echo "$(( $(date +%s) - started )) s"; }
times=()
stage() {  # stage <title> <command...>: runs a stage and prints how long it took
  local title=$1 start
  shift
  start=$(date +%s)
  "$@"
  times+=("$title: $(( $(date +%s) - start )) s")
  echo "== $title: $(( $(date +%s) - start )) s"
}

build() {  # build <dir> <cmake options...>: every option given, so no cached value decides
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DMOVRIN_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {  # run_tests <dir> <name> [ctest options...]: fails when no test is found or one did not run
  local dir=$1 name=$2; shift 2
  local count log=$dir/ctest-output.log
  count=$(cd "$dir" && ctest -N "$@" | sed -n 's/^Total Tests: //p')
  echo "== $name: $count tests"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$test_jobs" "$@") 2>&1 | tee "$log"
  # ctest passes a skipped test ("Not Run", "Skipped", "Disabled"): here it fails the run.
  if grep -q "tests did not run" "$log"; then
    echo "== $name: the tests listed above did not run; a test that does not run fails the run" >&2
    exit 1
  fi
  echo "== $name: $count tests passed ($(elapsed))"
}

# The cheap checks first: the tree's boundaries, and the format of every C and C++ file.
stage "structure check" bash scripts/check-structure.sh
stage "format check" bash scripts/check-format.sh

if [ "$configs" != others ]; then
  stage "Windows build (build-win)" \
    build build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
  stage "normal build (build)" build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVRIN_SANITIZE=OFF -DMOVRIN_TSAN=OFF
  stage "normal configuration's tests" run_tests build "normal configuration"
fi
if [ "$configs" != normal ]; then
  stage "sanitizer build (build-asan, GCC Debug)" build build-asan -DCMAKE_C_COMPILER=gcc \
    -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DMOVRIN_SANITIZE=ON -DMOVRIN_TSAN=OFF
  # The Wine tests run the Windows build, which no sanitizer instruments: the normal
  # configuration runs them.
  ASAN_OPTIONS=detect_leaks=1 stage "sanitizer configuration's tests" \
    run_tests build-asan "sanitizer configuration" -LE wine
  stage "other compilers and build types (compilers.sh)" bash scripts/compilers.sh
  stage "ThreadSanitizer (tsan.sh)" bash scripts/tsan.sh
  stage "fuzzing the movie reader (fuzz.sh)" bash scripts/fuzz.sh 60
fi
echo "== stage times:"
printf '   %s\n' "${times[@]}"
case "$configs" in
  all) echo "All tests passed ($(elapsed))." ;;
  normal) echo "All tests of the normal configuration passed ($(elapsed))." ;;
  others) echo "All tests of every configuration but the normal one passed ($(elapsed))." ;;
esac

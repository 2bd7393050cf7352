#!/usr/bin/env bash
# Sets up and runs every test: the Windows build (build-win/, whose programs the normal build's
# wine tests run under Wine), the normal build (build/), the sanitizer build (build-asan/,
# AddressSanitizer and UndefinedBehaviorSanitizer), the streaming tests under ThreadSanitizer
# (build-tsan/), the other compilers and build types (scripts/compilers.sh) and the reader's
# fuzz target for a bounded time. The run command uses a build folder of its own (build-run/),
# so the two never share a cache.
#   MOVRIN_JOBS=N          parallel jobs for building and testing (default: the number of cores)
#   MOVRIN_TEST_CONFIGS=normal   only the normal configuration (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=${MOVRIN_JOBS:-$(nproc)}
configs=${MOVRIN_TEST_CONFIGS:-all}
export MOVRIN_JOBS=$jobs

started=$(date +%s)
elapsed() { echo "$(( $(date +%s) - started )) s"; }

# The cheap checks first: the tree's boundaries, and the format of the lines this change touched.
bash scripts/check-structure.sh
bash scripts/check-format.sh

build() {  # build <dir> <cmake options...>: every option given, so no cached value decides
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DMOVRIN_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {  # run_tests <dir> <name> [ctest options...]: fails when no test is found
  local dir=$1 name=$2; shift 2
  local count
  count=$(cd "$dir" && ctest -N "$@" | sed -n 's/^Total Tests: //p')
  echo "== $name: $count tests"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@")
  echo "== $name: $count tests passed ($(elapsed))"
}

build build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOVRIN_SANITIZE=OFF -DMOVRIN_TSAN=OFF
run_tests build "normal configuration"
if [ "$configs" = normal ]; then
  echo "All tests of the normal configuration passed."
  exit 0
fi

build build-asan -DCMAKE_BUILD_TYPE=Debug -DMOVRIN_SANITIZE=ON -DMOVRIN_TSAN=OFF
# The Wine tests run the Windows build, which no sanitizer instruments: the normal
# configuration runs them.
ASAN_OPTIONS=detect_leaks=1 run_tests build-asan "sanitizer configuration" -LE wine

bash scripts/compilers.sh
bash scripts/tsan.sh
bash scripts/fuzz.sh 60
echo "All tests passed ($(elapsed))."

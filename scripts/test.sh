#!/usr/bin/env bash
# Sets up and runs every test: the normal build, the sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer), the streaming tests under ThreadSanitizer, and the reader's
# fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

build() {  # build <dir> <cmake options...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build
(cd build && ctest --output-on-failure -j "$jobs")

build build-asan -DMOVRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -LE no-sanitize)

if [ -x scripts/tsan.sh ]; then bash scripts/tsan.sh; fi
if [ -x scripts/fuzz.sh ]; then bash scripts/fuzz.sh 60; fi
echo "All tests passed."

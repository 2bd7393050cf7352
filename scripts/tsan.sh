#!/usr/bin/env bash
# Builds the streaming parts under ThreadSanitizer (build-tsan) and runs the tests labelled
# "tsan": everything that starts worker threads and moves samples between them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build-tsan -G Ninja -DMOVRIN_TSAN=ON -DCMAKE_BUILD_TYPE=Debug \
  -DMOVRIN_COMPONENTS="platform;platform/tools/rc;platform/baseclasses;platform/media;filter;converter" >/dev/null
cmake --build build-tsan -j "$jobs"
# second_deadlock_stack: a lock-order report names both acquisitions.
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j "$jobs" -L tsan)

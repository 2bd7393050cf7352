#!/usr/bin/env bash
# Builds the whole tree under ThreadSanitizer (build-tsan) and runs the tests labelled "tsan":
# everything that starts worker threads and moves samples between them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${MOVRIN_JOBS:-$(nproc)}
cmake -S . -B build-tsan -G Ninja -DMOVRIN_TESTS=ON -DMOVRIN_TSAN=ON -DMOVRIN_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j "$jobs"
# second_deadlock_stack: a lock-order report names both acquisitions.
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure --no-tests=error -j "$jobs" -L tsan)
echo "== ThreadSanitizer configuration: $(cd build-tsan && ctest -N -L tsan | sed -n "s/^Total Tests: //p") tests passed"

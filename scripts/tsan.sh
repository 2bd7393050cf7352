#!/usr/bin/env bash
# Builds the tests labelled "tsan" under ThreadSanitizer (build-tsan; the target tsan_tests
# holds those test programs and what they need) and runs them: everything that starts worker
# threads and moves samples between them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${MOVRIN_JOBS:-$(nproc)}
test_jobs=${MOVRIN_TEST_JOBS:-$((2 * jobs))}
cmake -S . -B build-tsan -G Ninja -DMOVRIN_TESTS=ON -DMOVRIN_TSAN=ON -DMOVRIN_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j "$jobs" --target tsan_tests
# second_deadlock_stack: a lock-order report names both acquisitions.
log=build-tsan/ctest-output.log
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure --no-tests=error -j "$test_jobs" -L tsan) 2>&1 | tee "$log"
if grep -q "tests did not run" "$log"; then
  echo "tsan.sh: the tests listed above did not run; a test that does not run fails the run" >&2
  exit 1
fi
echo "== ThreadSanitizer configuration: $(cd build-tsan && ctest -N -L tsan | sed -n "s/^Total Tests: //p") tests passed"

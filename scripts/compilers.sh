#!/usr/bin/env bash
# Builds the tree in the configurations the other builds of test.sh leave out: Clang Debug
# with the tests (none run: this is Clang's proof that the tests' own code builds without a
# warning), and GCC and Clang Release of the product alone (the normal build compiles the
# tests with GCC; these builds are about what a Release build's optimiser sees in the
# product). A warning in any of them fails the build, as in the others.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${MOVRIN_JOBS:-$(nproc)}

build() {  # build <dir> <C compiler> <C++ compiler> <build type> <tests ON|OFF>
  cmake -S . -B "$1" -G Ninja -DCMAKE_C_COMPILER="$2" -DCMAKE_CXX_COMPILER="$3" -DCMAKE_BUILD_TYPE="$4" \
    -DMOVRIN_TESTS="$5" -DMOVRIN_SANITIZE=OFF -DMOVRIN_TSAN=OFF -DMOVRIN_WERROR=ON >/dev/null
  cmake --build "$1" -j "$jobs"
}

build build-clang-debug clang clang++ Debug ON
build build-release gcc g++ Release OFF
build build-clang-release clang clang++ Release OFF
echo "Clang Debug (with the tests), GCC Release and Clang Release build without a warning."

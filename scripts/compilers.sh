#!/usr/bin/env bash
# Builds the tree (tests included, none run) in the configurations the normal and sanitizer
# builds of test.sh leave out: GCC Release, and Clang in Debug and Release. A warning in any
# of them fails the build, as in the others.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${MOVRIN_JOBS:-$(nproc)}

build() {  # build <dir> <C compiler> <C++ compiler> <build type>
  CC=$2 CXX=$3 cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE="$4" -DMOVRIN_TESTS=ON -DMOVRIN_SANITIZE=OFF \
    -DMOVRIN_TSAN=OFF -DMOVRIN_WERROR=ON >/dev/null
  cmake --build "$1" -j "$jobs"
}

build build-release gcc g++ Release
build build-clang-debug clang clang++ Debug
build build-clang-release clang clang++ Release
echo "GCC Release and Clang Debug and Release build without a warning."

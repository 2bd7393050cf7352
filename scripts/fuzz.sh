#!/usr/bin/env bash
# Builds the movie reader's libFuzzer target with clang (apart from the main build, which uses
# g++) and runs it for a bounded time: `scripts/fuzz.sh [seconds]`, 60 by default. Fails when
# the fuzzer finds a crash, a sanitizer report, a leak, a hang or a broken promise of the
# reader; the input that did it is left in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=${MOVRIN_FUZZ_BUILD:-build-fuzz}
cxx=${CXX_FUZZ:-clang++}
mkdir -p "$out/corpus"
# The reader sees the kernel's public header only, as in the CMake build.
mkdir -p "$out/public/kernel"
ln -sf "$PWD/platform/kernel/kernel.h" "$out/public/kernel/kernel.h"

"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wall -Wextra -Werror -I platform/include -I "$out/public" -I filter -I common \
  fuzz/zmv_reader_fuzz.cpp filter/zmv_reader.cpp common/zmv_layout.cpp common/file_identity.cpp fuzz/fopen_shim.cpp -o "$out/zmv_reader_fuzz"

# New inputs go to the build folder's corpus; the committed seeds stay as they are.
"$out/zmv_reader_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus" fuzz/corpus
echo "Fuzzing the movie reader for ${seconds}s found nothing."

#!/usr/bin/env bash
# Makes the setup program of the Windows build: installs the Debian packages it needs, builds
# the Windows programs in Release (build-win-release/, shipped stripped; their debug files in
# build-win-release/debug), makes the NSIS setup program (packaging/windows/movrin.nsi) from
# them, and prints the setup program's path as its last line.
#   MOVRIN_JOBS=N   parallel build jobs (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh windows-setup
dir=build-win-release
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DMOVRIN_TESTS=OFF >/dev/null
cmake --build "$dir" -j "${MOVRIN_JOBS:-$(nproc)}" --target setup
echo "$(pwd)/$dir/setup/movrin-1.0-setup.exe"

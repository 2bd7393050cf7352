#!/usr/bin/env bash
# Sets up, builds and installs the application directory, then runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DMOVRIN_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
app=${MOVRIN_APP_DIR:-$PWD/app}
cmake --install build --prefix "$app" >/dev/null
echo "Installed the application directory $app:"
ls -1 "$app"

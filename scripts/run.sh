#!/usr/bin/env bash
# Sets up, builds and installs the application directory, then runs the main job: registers
# the source filter in the prefix and converts a movie into an AVI file.
#   bash scripts/run.sh                 converts the bundled sample movie (samples/party.zmv)
#   bash scripts/run.sh IN.zmv OUT.avi  converts your own movie (its sound: IN.zau beside it,
#                                       or embedded, which is then exported to IN.zau)
#   bash scripts/run.sh --gui           starts the wizard "Movrin GUI.exe" instead (on $DISPLAY;
#                                       without one it runs headless and ends at once)
# MOVRIN_APP_DIR picks the application directory (default ./app), MOVRIN_PREFIX the prefix
# (default: the user's own, ${XDG_DATA_HOME:-~/.local/share}/movrin, the one every program of
# the platform uses without MOVRIN_PREFIX, so the wizard, the converter from a plain terminal
# and the file manager's verbs find this registration), MOVRIN_BUILD_DIR the build folder (default ./build-run, apart from
# the test command's folders), MOVRIN_JOBS the parallel build jobs (default: the number of
# cores). Only the results are printed; a failing step shows its output.
set -euo pipefail

gui=0
if [ $# -eq 1 ] && [ "$1" = "--gui" ]; then
  gui=1
  shift
fi
if [ $# -ne 0 ] && [ $# -ne 2 ]; then
  echo "usage: bash scripts/run.sh [IN.zmv OUT.avi | --gui]" >&2
  exit 2
fi
# The user's paths are relative to where the command was given, not to the source tree.
input="" output=""
if [ $# -eq 2 ]; then
  input=$(realpath -m -- "$1")
  output=$(realpath -m -- "$2")
fi

cd "$(dirname "$0")/.."
me=run.sh
source scripts/quietly.sh

bash scripts/deps.sh run
build=${MOVRIN_BUILD_DIR:-build-run}
quietly cmake -S . -B "$build" -G Ninja -DMOVRIN_TESTS=OFF -DMOVRIN_SANITIZE=OFF -DMOVRIN_TSAN=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
quietly cmake --build "$build" -j "${MOVRIN_JOBS:-$(nproc)}"
app=${MOVRIN_APP_DIR:-$PWD/app}
quietly cmake --install "$build" --prefix "$app"
echo "Application directory: $app"

# The platform's own rule for the default prefix: XDG_DATA_HOME counts only when absolute.
data_home=${XDG_DATA_HOME:-}
[[ "$data_home" == /* ]] || data_home=$HOME/.local/share
export MOVRIN_PREFIX=${MOVRIN_PREFIX:-$data_home/movrin}
mkdir -p "$MOVRIN_PREFIX"
echo "Prefix: $MOVRIN_PREFIX"
quietly "$app/regsvr32" /s "$app/tsvoksrc.ax"
quietly bash scripts/desktop-install.sh "$app"
echo "Desktop: ZMV movies open with the front-end's verbs once it has started (bash scripts/desktop-install.sh --uninstall removes this)"

if [ "$gui" = 1 ]; then
  echo "Starting the wizard: $app/Movrin GUI.exe"
  exec "$app/Movrin GUI.exe"
fi

if [ -z "$input" ]; then
  # The sample is copied out of the source tree first: the converter writes the movie's
  # sound as a .zau file beside it.
  work="$app/converted"
  mkdir -p "$work"
  cp samples/party.zmv "$work/party.zmv"
  input="$work/party.zmv"
  output="$work/party.avi"
fi

if ! "$app/movrin.exe" "$input" "$output" >"$quiet_log" 2>&1; then
  cat "$quiet_log" >&2
  echo "run.sh: the conversion of $input failed" >&2
  exit 1
fi
# The converter's remarks on the sound (a missing companion file, say) go to its error stream
# even when the conversion succeeds: pass them on.
grep -E '^Failed' "$quiet_log" >&2 || true
echo "Converted $input"
echo "AVI file: $output ($(stat -c %s "$output") bytes)"

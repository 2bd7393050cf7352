#!/usr/bin/env bash
# Installs the desktop side of ZMV movies for the current user, or removes it: the MIME types
# video/x-zmv and audio/x-zau, and the desktop entry whose actions are the verbs the front-end
# writes into the registry ("Play Movie", "Convert to AVI"), made the default for ZMV movies.
# The entry appears once the registry holds those verbs, that is after the front-end's first
# start, and follows them from then on.
#   bash scripts/desktop-install.sh [--uninstall] [APP_DIR]
# APP_DIR is the application directory (default: MOVRIN_APP_DIR, else ./app); MOVRIN_PREFIX
# picks the prefix whose registry the entry reads, as for every program of the platform.
set -euo pipefail

mode=--install
if [ "${1:-}" = "--uninstall" ]; then
  mode=--uninstall
  shift
fi
if [ $# -gt 1 ]; then
  echo "usage: bash scripts/desktop-install.sh [--uninstall] [APP_DIR]" >&2
  exit 2
fi
app=${1:-${MOVRIN_APP_DIR:-$PWD/app}}
open="$app/movrin-open"
if [ ! -x "$open" ]; then
  echo "desktop-install.sh: $open is missing: install the application directory first (cmake --install)" >&2
  exit 1
fi
exec "$open" "$mode"

#!/usr/bin/env bash
# The tree's boundaries, checked from the sources before anything is built: no private header
# of a platform folder included from outside it, no include cycle, no POSIX header in the
# system's code (scripts/check_structure.py says how).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/check_structure.py "$@"

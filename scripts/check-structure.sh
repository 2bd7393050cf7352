#!/usr/bin/env bash
# The tree's boundaries, checked from the sources before anything is built: no private header
# of a platform folder included from outside it, no include cycle, no POSIX header in the
# system's code (scripts/check_structure.py says how). The front-end still includes one POSIX
# header while it moves onto the platform's Windows names, so its hits only warn for now.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/check_structure.py --posix-warn frontend "$@"

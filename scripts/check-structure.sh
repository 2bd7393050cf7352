#!/usr/bin/env bash
# The tree's boundaries, checked from the sources before anything is built: no private header
# of a platform folder included from outside it, no include cycle, no POSIX header in the
# system's code (scripts/check_structure.py says how). The converter, the filter and the
# front-end are moving onto the platform's Windows names, so their POSIX headers only warn
# until the last is gone; then their --posix-warn goes and a new one fails the check.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/check_structure.py --posix-warn converter --posix-warn filter --posix-warn frontend "$@"

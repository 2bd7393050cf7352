#!/usr/bin/env bash
# The tree's boundaries, checked from the sources before anything is built: no private header
# of a platform folder included from outside it, no include path into platform/ from outside
# it, no include cycle (the include root hides none), and the system's code including only
# standard headers, the platform's headers and its own, and calling no POSIX function
# (scripts/check_structure.py says how; tests/structure tests the check itself).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/check_structure.py "$@"

#!/usr/bin/env bash
# The tree's boundaries, checked from the sources before anything is built: no private header
# of a platform folder included from outside it, no include path into platform/ from outside
# it, no include cycle (the include root hides none), and the system's code including only
# standard headers, the platform's headers and its own, calling no POSIX function, and using
# only those of the platform's own names (plat::) that the Windows build declares too
# (scripts/check_structure.py says how; tests/structure tests the check itself).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/check_structure.py "$@"

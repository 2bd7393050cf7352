#!/usr/bin/env bash
# The lines a change touched keep the format of .clang-format; the rest of the tree is left as
# it is. The change is what lies between its base and the working tree: the merge base with
# main (MOVRIN_FORMAT_BASE to name another), or, where that is the commit checked out (a fresh
# clone of main, as in CI), the last commit's change. Prints the reformatting it wants.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${MOVRIN_FORMAT_BASE:-}
if [ -z "$base" ]; then
  base=$(git merge-base HEAD main 2>/dev/null || true)
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
    base=$(git rev-parse -q --verify HEAD~1 || true)
  fi
fi
if [ -z "$base" ]; then
  echo "check-format: no earlier commit to compare with; nothing to check"
  exit 0
fi
out=$(git clang-format --style=file --diff "$base" -- '*.cpp' '*.h')
case "$out" in
  "" | "no modified files to format" | "clang-format did not modify any files")
    echo "check-format: the lines changed since $(git rev-parse --short "$base") keep the format"
    ;;
  *)
    printf '%s\n' "$out"
    echo "check-format: the lines above, changed since $(git rev-parse --short "$base"), need formatting:" \
      "git clang-format --style=file $(git rev-parse --short "$base")" >&2
    exit 1
    ;;
esac

#!/usr/bin/env bash
# Every C and C++ file of the tree (tracked by git, or new and not ignored) keeps the format of
# .clang-format: clang-format --dry-run --Werror on each, which prints what it would change.
# `clang-format -i FILE...` applies it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' |
  while IFS= read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done)
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-format: no C or C++ file found" >&2
  exit 1
fi
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 clang-format --style=file --dry-run --Werror; then
  echo "check-format: the files above need formatting: clang-format -i FILE..." >&2
  exit 1
fi
echo "check-format: ${#files[@]} C and C++ files keep the format of .clang-format"

#!/usr/bin/env bash
# Proves the README's two commands on a machine that has nothing: makes a fresh minimal
# Debian 12 root with mmdebstrap (variant minbase plus git, from this machine's own apt
# sources), clones the project into it with ../shared beside it, and runs there, in this
# order, `bash scripts/run.sh` (its AVI is then read by ffprobe inside the root),
# `bash scripts/windows-setup.sh` (the Windows setup program) and `bash scripts/test.sh`,
# printing the time of each step. Needs root (chroot, mounts).
#
#   bash scripts/fresh-root-check.sh            the whole test run in the root
#   MOVRIN_FRESH_TESTS=normal bash scripts/...  only the normal configuration's tests there
#   MOVRIN_FRESH_TESTS=none bash scripts/...    run.sh alone (a quick look at the set-up)
#
# Which tests run in the root: all of them by default (every configuration, so every package
# each one needs is proven); on a machine with fewer than 4 cores only the normal
# configuration's. CI asks for the normal configuration's (with the Windows build and the
# Wine tests) and runs the others on the machine itself, so each runs once. The root and its
# mounts are removed whatever happens (scripts/lib/fresh-root.sh, shared with
# scripts/package-check.sh); the root is kept for a look when MOVRIN_FRESH_KEEP=1.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
shared=$(cd "$top/../shared" 2>/dev/null && pwd -P || true)

me=fresh-root-check
source "$top/scripts/lib/fresh-root.sh"
fresh_root_needs_root
if [ -z "$shared" ]; then
  echo "fresh-root-check: ../shared is not beside the project" >&2
  exit 1
fi

tests=${MOVRIN_FRESH_TESTS:-}
if [ -z "$tests" ]; then
  if [ "$(nproc)" -ge 4 ]; then tests=all; else tests=normal; fi
fi

fresh_root_create movrin-fresh-root "fresh Debian 12 root (mmdebstrap, minbase + git)" --include=git,ca-certificates

mkdir -p "$root/work"
git clone --quiet --no-hardlinks "$top" "$root/work/main"
cp -r "$shared" "$root/work/shared"

inside() {  # inside CONFIGS COMMAND: runs a command in the project's clone in the root
  fresh_root_inside "cd /work/main && $2" \
    MOVRIN_JOBS="${MOVRIN_JOBS:-}" MOVRIN_TEST_JOBS="${MOVRIN_TEST_JOBS:-}" MOVRIN_TEST_CONFIGS="$1"
}

step "bash scripts/run.sh (sets up, converts the sample)" inside all "bash scripts/run.sh"
# ffprobe is a tool of the tests, not of the run: the check installs it for this one look.
step "ffprobe reads the sample's AVI in the root" inside all \
  "{ command -v ffprobe >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ffmpeg >/dev/null; } && ffprobe -v error -show_entries stream=codec_type,codec_tag_string,nb_frames -of compact app/converted/party.avi"
# A plain terminal afterwards: the same user's prefix, the filter run.sh registered found.
step "app/movrin.exe from a plain terminal converts" inside all \
  "cd /tmp && /work/main/app/movrin.exe /work/main/samples/party.zmv terminal.avi && ffprobe -v error -show_entries stream=codec_type -of compact terminal.avi | grep -q video && rm terminal.avi"
# The Windows setup program's one command, before the tests install the Windows build's
# packages: it installs what it needs itself, and its last line names the setup program.
step "bash scripts/windows-setup.sh (the Windows setup program)" inside all \
  'bash scripts/windows-setup.sh > /tmp/windows-setup.out 2>&1 || { tail -n 40 /tmp/windows-setup.out; exit 1; }
   setup=$(tail -n 1 /tmp/windows-setup.out)
   [ "$(head -c 2 "$setup")" = MZ ] || { echo "not a setup program: $setup"; exit 1; }
   echo "$setup ($(stat -c %s "$setup") bytes)"'
if [ "$tests" = none ]; then
  :
elif [ "$tests" = all ]; then
  step "bash scripts/test.sh (every configuration)" inside all "bash scripts/test.sh"
else
  step "bash scripts/test.sh (the normal configuration only)" inside normal "bash scripts/test.sh"
fi
echo "fresh-root-check: the README's commands work on a fresh Debian 12 root"

#!/usr/bin/env bash
# Proves the README's two commands on a machine that has nothing: makes a fresh minimal
# Debian 12 root with mmdebstrap (variant minbase plus git, from this machine's own apt
# sources), clones the project into it with ../shared beside it, and runs there, in this
# order, `bash scripts/run.sh` (its AVI is then read by ffprobe inside the root) and
# `bash scripts/test.sh`, printing the time of each step. Needs root (chroot, mounts).
#
#   bash scripts/fresh-root-check.sh            the whole test run in the root
#   MOVRIN_FRESH_TESTS=normal bash scripts/...  only the normal configuration's tests there
#   MOVRIN_FRESH_TESTS=none bash scripts/...    run.sh alone (a quick look at the set-up)
#
# Which tests run in the root: all of them by default (every configuration, so every package
# each one needs is proven); on a machine with fewer than 4 cores only the normal
# configuration's. CI asks for the normal configuration's (with the Windows build and the
# Wine tests) and runs the others on the machine itself, so each runs once. The root and its mounts are removed whatever happens; the root is kept for a
# look when MOVRIN_FRESH_KEEP=1.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
shared=$(cd "$top/../shared" 2>/dev/null && pwd -P || true)

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-root-check: needs root (mmdebstrap, chroot and bind mounts)" >&2
  exit 1
fi
if [ -z "$shared" ]; then
  echo "fresh-root-check: ../shared is not beside the project" >&2
  exit 1
fi

tests=${MOVRIN_FRESH_TESTS:-}
if [ -z "$tests" ]; then
  if [ "$(nproc)" -ge 4 ]; then tests=all; else tests=normal; fi
fi

if ! command -v mmdebstrap >/dev/null; then
  echo "Installing mmdebstrap"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
fi

# The root lives on the same disk as the project's build folders, not in a small tmpfs.
base=${MOVRIN_FRESH_DIR:-/var/tmp}
root=$(mktemp -d "$base/movrin-fresh-root.XXXXXX")
mounts=()

kill_inside() {  # every process whose root is the fresh root (an X server a test left, say)
  local p link
  for p in /proc/[0-9]*; do
    link=$(readlink "$p/root" 2>/dev/null) || continue
    [ "$link" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null || true
  done
}

cleanup() {
  local status=$? i
  set +e
  kill_inside
  for ((i=${#mounts[@]}-1; i>=0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}"
  done
  # Never delete through a mount: remove the root only when nothing below it is mounted.
  if findmnt -rn -o TARGET | grep -q "^$root"; then
    echo "fresh-root-check: $root still has mounts; left in place" >&2
  elif [ "${MOVRIN_FRESH_KEEP:-0}" = 1 ]; then
    echo "fresh-root-check: root kept at $root"
  else
    rm -rf --one-file-system "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step() {  # step <title> <command...>: runs a step, then prints how long it took
  local title=$1 start end
  shift
  echo "== $title"
  start=$(date +%s)
  "$@"
  end=$(date +%s)
  echo "== $title: $((end - start)) s"
}

sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done

step "fresh Debian 12 root (mmdebstrap, minbase + git) in $root" \
  mmdebstrap --quiet --variant=minbase --include=git,ca-certificates bookworm "$root" "${sources[@]}"

# The root is a mount point of its own, as / is on a machine, so that tests which make a
# private mount namespace (unshare --mount) can change the propagation of their /.
mount --bind "$root" "$root"
mounts+=("$root")
for m in proc dev dev/pts dev/shm sys; do
  mkdir -p "$root/$m"
  mount --bind "/$m" "$root/$m"
  mounts+=("$root/$m")
done
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

mkdir -p "$root/work"
git clone --quiet --no-hardlinks "$top" "$root/work/main"
cp -r "$shared" "$root/work/shared"

inside() {  # runs a command in the root as its root user, with a plain environment
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    MOVRIN_JOBS="${MOVRIN_JOBS:-}" MOVRIN_TEST_JOBS="${MOVRIN_TEST_JOBS:-}" MOVRIN_TEST_CONFIGS="$1" \
    bash -c "cd /work/main && $2"
}

step "bash scripts/run.sh (sets up, converts the sample)" inside all "bash scripts/run.sh"
# ffprobe is a tool of the tests, not of the run: the check installs it for this one look.
step "ffprobe reads the sample's AVI in the root" inside all \
  "{ command -v ffprobe >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ffmpeg >/dev/null; } && ffprobe -v error -show_entries stream=codec_type,codec_tag_string,nb_frames -of compact app/converted/party.avi"
# A plain terminal afterwards: the same user's prefix, the filter run.sh registered found.
step "app/movrin.exe from a plain terminal converts" inside all \
  "cd /tmp && /work/main/app/movrin.exe /work/main/samples/party.zmv terminal.avi && ffprobe -v error -show_entries stream=codec_type -of compact terminal.avi | grep -q video && rm terminal.avi"
if [ "$tests" = none ]; then
  :
elif [ "$tests" = all ]; then
  step "bash scripts/test.sh (every configuration)" inside all "bash scripts/test.sh"
else
  step "bash scripts/test.sh (the normal configuration only)" inside normal "bash scripts/test.sh"
fi
echo "fresh-root-check: the README's commands work on a fresh Debian 12 root"

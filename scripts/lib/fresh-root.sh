# shellcheck shell=bash
# Sourced by the checks that prove something on a machine that has nothing
# (scripts/fresh-root-check.sh, scripts/package-check.sh): a fresh minimal Debian 12 root made
# with mmdebstrap from this machine's own apt sources, with /proc, /dev and /sys bound into it,
# and removed with its mounts whatever happens (MOVRIN_FRESH_KEEP=1 keeps the root for a look;
# MOVRIN_FRESH_DIR is the folder it is made in, default /var/tmp, on the disk of the build
# folders rather than a small tmpfs). The caller names itself in $me first ("package-check").
#
#   fresh_root_needs_root                  ends the caller unless it runs as root
#   step TITLE COMMAND...                  runs a step, then prints how long it took
#   fresh_root_create TAG TITLE [OPTION...] makes the root ($root, named TAG.XXXXXX) with
#                                          mmdebstrap's minbase and the given options, and
#                                          the traps that remove it
#   fresh_root_inside COMMAND [VAR=VALUE...] runs COMMAND with bash in the root as its root
#                                          user, in a plain environment with those variables

fresh_root_needs_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$me: needs root (mmdebstrap, chroot and bind mounts)" >&2
    exit 1
  fi
}

step() {
  local title=$1 start
  shift
  echo "== $title"
  start=$(date +%s)
  "$@"
  echo "== $title: $(($(date +%s) - start)) s"
}

root=""
fresh_root_mounts=()

fresh_root_kill_inside() {  # every process whose root is the fresh root (an X server, say)
  local p link
  for p in /proc/[0-9]*; do
    link=$(readlink "$p/root" 2>/dev/null) || continue
    [ "$link" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null || true
  done
}

fresh_root_cleanup() {
  local status=$? i
  set +e
  if [ -n "$root" ]; then
    fresh_root_kill_inside
    for ((i = ${#fresh_root_mounts[@]} - 1; i >= 0; i--)); do
      umount "${fresh_root_mounts[i]}" 2>/dev/null || umount -l "${fresh_root_mounts[i]}"
    done
    # Never delete through a mount: remove the root only when nothing below it is mounted.
    if findmnt -rn -o TARGET | grep -q "^$root"; then
      echo "$me: $root still has mounts; left in place" >&2
    elif [ "${MOVRIN_FRESH_KEEP:-0}" = 1 ]; then
      echo "$me: root kept at $root"
    else
      rm -rf --one-file-system "$root"
    fi
  fi
  exit "$status"
}

fresh_root_bind() {  # fresh_root_bind SOURCE TARGET: a bind mount, undone by the clean-up
  mount --bind "$1" "$2"
  fresh_root_mounts+=("$2")
}

fresh_root_create() {
  local tag=$1 title=$2 f m sources=()
  shift 2
  if ! command -v mmdebstrap >/dev/null; then
    echo "Installing mmdebstrap"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
  fi
  root=$(mktemp -d "${MOVRIN_FRESH_DIR:-/var/tmp}/$tag.XXXXXX")
  trap fresh_root_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$f" ] && sources+=("$f")
  done
  step "$title in $root" mmdebstrap --quiet --variant=minbase "$@" bookworm "$root" "${sources[@]}"
  # The root is a mount point of its own, as / is on a machine, so that a program that makes
  # a private mount namespace (unshare --mount) can change the propagation of its /.
  fresh_root_bind "$root" "$root"
  for m in proc dev dev/pts dev/shm sys; do
    mkdir -p "$root/$m"
    fresh_root_bind "/$m" "$root/$m"
  done
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
}

fresh_root_inside() {
  local command=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" bash -c "$command"
}

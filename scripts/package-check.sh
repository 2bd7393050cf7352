#!/usr/bin/env bash
# Proves the Debian package on a machine that has nothing: makes a fresh minimal Debian 12 root
# with mmdebstrap (variant minbase, from this machine's own apt sources, as
# scripts/fresh-root-check.sh does), installs the package there with
# `apt-get install ./movrin_*.deb`, which must resolve everything from the archive, looks at
# what the menu, the icon theme and man find of it (the programs on PATH, the wizard's menu
# entry with its icon in every size, one entry per verb, the man pages, the copyright), lets
# two new users with empty homes use it at the same time (scripts/package-check-user.sh: the
# terminal converter, the wizard on an X display of its own, the desktop's view of ZMV movies,
# the "Convert to AVI" entry, a movie opened as a file manager opens it, which plays it),
# checks that they shared nothing but the package's read-only files, and removes the package
# with `apt-get remove movrin`, after which none of its files may be left. Prints the time of
# each step. Needs root (mmdebstrap, chroot, bind mounts).
#
#   bash scripts/package-check.sh [PACKAGE.deb]   default: builds it with scripts/package.sh
#
# The root and its mounts are removed whatever happens (scripts/lib/fresh-root.sh, shared with
# scripts/fresh-root-check.sh); MOVRIN_FRESH_KEEP=1 keeps the root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
me=package-check
source "$top/scripts/lib/fresh-root.sh"
fresh_root_needs_root
if [ $# -gt 1 ]; then
  echo "usage: bash scripts/package-check.sh [PACKAGE.deb]" >&2
  exit 2
fi

deb=${1:-}
if [ -z "$deb" ]; then
  built=$(mktemp)
  step "bash scripts/package.sh" bash -c 'set -o pipefail; bash "$0/scripts/package.sh" | tee "$1"' "$top" "$built"
  deb=$(tail -n 1 "$built")
  rm -f "$built"
fi
deb=$(realpath -- "$deb")
[ -f "$deb" ] || { echo "package-check: no package at $deb" >&2; exit 1; }

fresh_root_create movrin-package-root "fresh Debian 12 root (mmdebstrap, minbase)"
mkdir -p "$root/srv/check"
cp "$deb" "$top/scripts/package-check-user.sh" "$root/srv/check/"
chmod -R a+rX "$root/srv/check"

inside() { fresh_root_inside "$1" DEBIAN_FRONTEND=noninteractive; }
as_user() {  # as_user NAME COMMAND: runs a command in the root as that user, in its home
  chroot "$root" /usr/sbin/runuser -u "$1" -- /usr/bin/env -i HOME="/home/$1" USER="$1" LOGNAME="$1" \
    LANG=C.UTF-8 TERM=dumb PATH=/usr/local/bin:/usr/bin:/bin bash -c "cd && $2"
}

name=$(basename "$deb")
step "apt-get install ./$name (everything else from the archive)" \
  inside "apt-get update -qq && apt-get install -y -qq ./srv/check/$name >/dev/null && dpkg -s movrin | grep -q '^Status: install ok installed'"
inside "dpkg-query -L movrin" >"$root/srv/check/files"
# What the menu, the icon theme, man and the file managers find of the installed package,
# each looked at with the tools the package depends on.
package_files() {
  inside 'bash -s' <<'CHECK'
set -eu
fail() { echo "package-check: $*" >&2; exit 1; }
for p in movrin movrin-gui; do
  [ "$(command -v "$p")" = "/usr/bin/$p" ] || fail "$p is not on PATH"
done
cd /usr/share/applications
desktop-file-validate movrin-gui.desktop movrin-play.desktop movrin-to-avi.desktop ||
  fail "a desktop entry of the package is not valid"
# The wizard's entry is shown in the menu, under a video category, with its icon and the
# class its windows carry.
! grep -q '^NoDisplay=true' movrin-gui.desktop || fail "movrin-gui.desktop is hidden from the menu"
grep -qx 'Categories=AudioVideo;.*Video;.*' movrin-gui.desktop || fail "movrin-gui.desktop has no video category"
grep -qx 'StartupWMClass=Movrin GUI' movrin-gui.desktop || fail "movrin-gui.desktop names another window class"
icon=$(sed -n 's/^Icon=//p' movrin-gui.desktop)
for size in 16 24 32 48 64 128 256; do
  png=/usr/share/icons/hicolor/${size}x$size/apps/$icon.png
  case $(file -b "$png") in
    "PNG image data, $size x $size,"*) ;;
    *) fail "no $size x $size icon $png: $(file -b "$png")" ;;
  esac
done
# One entry per verb, each for ZMV movies.
for verb in 'movrin-play.desktop:Play Movie' 'movrin-to-avi.desktop:Convert to AVI'; do
  entry=${verb%%:*}
  grep -qx "Name=${verb#*:}" "$entry" && grep -qx 'MimeType=video/x-zmv;' "$entry" ||
    fail "$entry is not the verb ${verb#*:} of video/x-zmv"
done
for page in movrin movrin-gui; do
  zcat "/usr/share/man/man1/$page.1.gz" | grep -q '^\.TH ' || fail "no man page $page(1)"
done
grep -q '^Copyright: ' /usr/share/doc/movrin/copyright || fail "no copyright file"
echo "package-check: movrin and movrin-gui on PATH; the menu entry shown, its icon in 7 sizes; one entry per verb; man pages; copyright"
CHECK
}
step "the package's files: PATH, menu entry, icons, verbs, man pages, copyright" package_files
# The tools of the check itself, after the package: a private X server with a window manager
# and what drives it, and GLib's gio, with which file managers launch entries.
step "the check's own tools (Xvfb, openbox, xdotool, gio)" \
  inside "apt-get install -y -qq --no-install-recommends xvfb xauth openbox xdotool libglib2.0-bin >/dev/null"

users=(alice bob)
inside "mkdir -p /srv/empty-skel && for u in ${users[*]}; do useradd --create-home --skel /srv/empty-skel --shell /bin/bash \$u; done"
n=90
for u in "${users[@]}"; do
  n=$((n + 1))
  inside "Xvfb :$n -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 & for i in \$(seq 300); do DISPLAY=:$n xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done; DISPLAY=:$n openbox >/dev/null 2>&1 &"
done

both() {  # the users' parts at the same time; each one's output is shown once it has ended
  local pids=() u i=0 status=0
  for u in "${users[@]}"; do
    as_user "$u" "bash /srv/check/package-check-user.sh :$((91 + i))" >"$root/srv/check/$u.log" 2>&1 &
    pids+=($!)
    i=$((i + 1))
  done
  for i in "${!users[@]}"; do
    wait "${pids[i]}" || status=1
    cat "$root/srv/check/${users[i]}.log"
  done
  return "$status"
}
step "two new users at once: converter, wizard, desktop, Convert to AVI, Play Movie" both

shared_nothing() {  # every file a user owns is in its home; the machine registry is root's
  local u left
  for u in "${users[@]}"; do
    left=$(inside "find / -xdev -user $u ! -path '/home/$u' ! -path '/home/$u/*' -print")
    [ -z "$left" ] || { echo "package-check: $u left files outside its home: $left" >&2; return 1; }
  done
  left=$(inside "find /var/lib/movrin ! -user root -print -o -perm /022 ! -type l -print")
  [ -z "$left" ] || { echo "package-check: the machine registry is not root's alone: $left" >&2; return 1; }
  echo "package-check: the users shared nothing but the package's files and the machine registry (read-only)"
}
step "nothing shared between the users" shared_nothing

removed() {  # apt-get remove, then no file of the package, nor its registry or database entries
  inside "apt-get remove -y -qq movrin >/dev/null" || return 1
  local left
  left=$(inside 'while read -r f; do
      if [ -L "$f" ] || [ -f "$f" ]; then echo "$f"
      elif [ -d "$f" ] && ! dpkg-query -S "$f" >/dev/null 2>&1; then echo "$f"; fi
    done </srv/check/files
    for f in /var/lib/movrin /usr/share/mime/video/x-zmv.xml /usr/share/mime/audio/x-zau.xml; do
      [ -e "$f" ] && echo "$f"
    done
    grep -l movrin /usr/share/applications/mimeinfo.cache 2>/dev/null || true')
  [ -z "$left" ] || { echo "package-check: left after apt-get remove movrin: $left" >&2; return 1; }
  echo "package-check: apt-get remove movrin left none of its files (the users' prefixes stay in their homes)"
}
step "apt-get remove movrin" removed
echo "package-check: the package installs, serves two users at once and removes cleanly on a fresh Debian 12 root"

#!/usr/bin/env bash
# Installs the Debian packages a step needs, when any is missing:
#   bash scripts/deps.sh run    what building and running the application needs (run.sh)
#   bash scripts/deps.sh test   that, and what every test configuration needs (test.sh; the default)
#   bash scripts/deps.sh package   what building the Debian package needs (package.sh)
#   bash scripts/deps.sh windows-setup   what making the Windows setup program needs (windows-setup.sh)
# The lists were found by running the README's commands in a fresh minimal Debian 12 root
# (scripts/fresh-root-check.sh), not by reading: keep them true the same way.
set -euo pipefail
what=${1:-test}

# Building: the compiler and build tools, the libraries the platform links (SQLite, FLTK and
# the font libraries it is found with), and the fonts the windows draw with.
build=(build-essential cmake ninja-build pkg-config libsqlite3-dev libfltk1.3-dev
       libfontconfig-dev fonts-liberation)
# Running: the desktop side of ZMV movies (MIME database, desktop entries; xdg-mime falls back
# to `file` when no desktop environment is running) and GTK 2, whose file chooser the wizard's
# open and save dialogs load at run time.
run=(xdg-utils shared-mime-info desktop-file-utils file libgtk2.0-0)
# Testing: GoogleTest, clang and its sanitizer runtime (fuzzing), the outside readers of AVI
# files (ffprobe, GStreamer), the private X server and the tools that drive and photograph it,
# the XFixes library the display tests read the cursor with, xprop (x11-utils) for window properties, a window manager for them,
# sqlite3 to look into registries, GLib's gio for the desktop tests, Python and clang-format
# for the structure and format checks, strace to read the order of a replacement's syncs.
test=(python3 clang-format libgtest-dev libgmock-dev sqlite3 clang libclang-rt-dev ffmpeg xvfb xdotool x11-apps x11-utils
      libxfixes-dev imagemagick openbox gstreamer1.0-tools gstreamer1.0-plugins-good libglib2.0-bin strace)

# The Windows build (MinGW-w64 for i686) and Wine, which its tests run under: wine32 and the
# 32-bit GStreamer that Wine's WAVE parser runs on are i386 packages, so the i386
# architecture is added first.
mingw=(g++-mingw-w64-i686 mingw-w64-tools)
windows=("${mingw[@]}" wine wine32 gstreamer1.0-plugins-good:i386)
# The Windows setup program: NSIS's makensis (the Windows build makes it, and its test
# installs it under Wine).
setup=(nsis)

# Packaging: dpkg-shlibdeps and dpkg-buildflags, ImageMagick for the icon's sizes, lintian.
package=(dpkg-dev imagemagick lintian)

case "$what" in
  run) pkgs=("${build[@]}" "${run[@]}") ;;
  package) pkgs=("${build[@]}" "${package[@]}") ;;
  test) pkgs=("${build[@]}" "${run[@]}" "${test[@]}" "${windows[@]}" "${setup[@]}") ;;
  windows-setup) pkgs=(cmake ninja-build "${mingw[@]}" "${setup[@]}") ;;
  *) echo "usage: bash scripts/deps.sh [run|test|package|windows-setup]" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  if [[ " ${missing[*]}" == *":i386"* || " ${missing[*]} " == *" wine32 "* ]] &&
     ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
  fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

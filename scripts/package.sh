#!/usr/bin/env bash
# Builds the Debian package of the application from this tree and prints its path as the last
# line (build-package/movrin_<version>_amd64.deb):
#   bash scripts/package.sh
# It installs what it needs (scripts/deps.sh package), builds a Release configuration without
# the tests and with Debian's hardening flags (dpkg-buildflags), lays the package out with
# CPack's DEB generator (packaging/CMakeLists.txt: the dependencies come from the binaries,
# through dpkg-shlibdeps) and checks it with lintian, which must report no error; its warnings
# are shown. MOVRIN_PACKAGE_BUILD_DIR picks the build folder (default ./build-package, apart
# from the run and test commands' folders), MOVRIN_JOBS the parallel build jobs (default: the
# number of cores). Install the result with `sudo apt-get install ./build-package/movrin_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
me=package.sh
source scripts/quietly.sh

bash scripts/deps.sh package
build=${MOVRIN_PACKAGE_BUILD_DIR:-build-package}
# Debian's compiler and linker flags for packages (fortified calls, stack protector, full
# RELRO, immediate binding); CMake takes them from the environment when it first configures.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS
quietly cmake -S . -B "$build" -G Ninja -DMOVRIN_PACKAGE=ON -DMOVRIN_TESTS=OFF -DMOVRIN_SANITIZE=OFF \
  -DMOVRIN_TSAN=OFF -DCMAKE_BUILD_TYPE=Release
quietly cmake --build "$build" -j "${MOVRIN_JOBS:-$(nproc)}"
rm -f "$build"/movrin_*.deb
(cd "$build" && quietly cpack -G DEB)
deb=$(ls "$(cd "$build" && pwd)"/movrin_*_amd64.deb)

# lintian: an error fails the package; its warnings are shown (the README's "Install" says
# why each stays). Its remark on running as root is no finding of the package's.
status=0
lintian --fail-on error --tag-display-limit 0 "$deb" >"$quiet_log" 2>&1 || status=$?
grep -v 'running with root privileges' "$quiet_log" | sed 's/^/lintian: /' || true
if [ "$status" -ne 0 ]; then
  echo "package.sh: lintian reports errors in $deb" >&2
  exit 1
fi
echo "$deb"

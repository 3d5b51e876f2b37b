#!/usr/bin/env bash
# Builds the release configuration and the Debian package
# DIR/lipidia_1.0_amd64.deb with CPack, then checks it: lintian (no error),
# appstreamcli validate and desktop-file-validate.
# usage: scripts/package.sh DIR   (LIPIDIA_PACKAGE_BUILD: the build folder,
# default build/package)
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "$1" && cd "$1" && pwd)"
cd "$root"
. scripts/deps.sh
lipidia_install_deps
lipidia_install_packages dpkg-dev fakeroot file lintian appstream desktop-file-utils

build="${LIPIDIA_PACKAGE_BUILD:-$root/build/package}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIPIDIA_GUI=ON -DLIPIDIA_TESTS=OFF \
  -DLIPIDIA_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$build" -j "$(nproc)" --target lipidia dbftool
(cd "$build" && cpack -G DEB -B "$build/cpack" >/dev/null)
deb="$out/lipidia_1.0_amd64.deb"
cp "$build/cpack/lipidia_1.0_amd64.deb" "$deb"

appstreamcli validate --pedantic --no-net "$root/packaging/lipidia.metainfo.xml"
desktop-file-validate "$root/app/lipidia.desktop"
# lintian exits non-zero on errors; warnings and notes are shown.
lintian --fail-on error "$deb"
echo "$deb"

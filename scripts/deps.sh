#!/usr/bin/env bash
# The Debian packages of the project, installed when any is missing. Sourced
# by the other scripts.
#
#   lipidia_install_deps        what building and running the program need
#                               (scripts/run.sh, scripts/package.sh)
#   lipidia_install_test_deps   that, plus the test tools and the other
#                               programs the tests run as peers
#                               (scripts/test.sh, scripts/bench.sh, scripts/fuzz.sh)

# Building and running: compiler, CMake, ICU, Qt with its French texts, the
# fonts the windows and the sheet ask for, the mail and web links.
LIPIDIA_RUN_PKGS=(
  build-essential cmake ninja-build pkg-config
  libicu-dev qt6-base-dev qt6-translations-l10n libgl-dev fonts-liberation xdg-utils
)

# Tests only. Add a test's peer here, with what it is for.
LIPIDIA_TEST_PKGS=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev  # tests and benchmarks
  libsqlite3-dev                                         # benchmarks: SQLite side by side
  clang libclang-rt-14-dev                               # libFuzzer
  python3 python3-dbf                                    # peer: python3-dbf
  libdbd-xbase-perl                                      # peer: Perl XBase
  gdal-bin                                               # peer: GDAL ogrinfo
  libshp-dev shapelib                                    # peer: shapelib
  libreoffice-calc-nogui libreoffice-base-drivers        # peer: LibreOffice headless (its dBase driver)
  poppler-utils                                          # reading the printed PDF back
  strace                                                 # failing one system call of dbftool, killing it at its n-th rename
  cups cups-client printer-driver-cups-pdf               # the tests' private print server
  xvfb xauth                                             # screenshots under X
  dpkg-dev fakeroot file lintian appstream desktop-file-utils  # the Debian package and its checks
)

lipidia_install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Peers from the npm registry, each by its exact name and version, into
# build/npm-peers (the tests find them there, or in $LIPIDIA_NPM_PEERS).
LIPIDIA_NPM_PEERS=(dbffile@1.13.0)

lipidia_install_npm_peers() {
  local dir="${LIPIDIA_NPM_PEERS_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/npm-peers}"
  local missing=0
  for p in "${LIPIDIA_NPM_PEERS[@]}"; do
    [ -f "$dir/node_modules/${p%@*}/package.json" ] || missing=1
  done
  [ "$missing" -eq 0 ] && return 0
  # Debian's npm only where no npm is on the machine: a Node.js from another
  # source (NodeSource's nodejs) brings its own npm and conflicts with Debian's.
  command -v npm >/dev/null 2>&1 || lipidia_install_packages nodejs npm
  mkdir -p "$dir"
  npm install --prefix "$dir" --no-audit --no-fund --no-save "${LIPIDIA_NPM_PEERS[@]}" >/dev/null
}

lipidia_install_deps() { lipidia_install_packages "${LIPIDIA_RUN_PKGS[@]}"; }
lipidia_install_test_deps() {
  lipidia_install_packages "${LIPIDIA_RUN_PKGS[@]}" "${LIPIDIA_TEST_PKGS[@]}"
  lipidia_install_npm_peers
}

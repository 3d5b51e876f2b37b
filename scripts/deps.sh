#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need,
# when any is missing. Sourced by the other scripts.
lipidia_install_deps() {
  local pkgs=(
    build-essential cmake ninja-build pkg-config
    libgtest-dev libgmock-dev googletest libbenchmark-dev libicu-dev
    qt6-base-dev qt6-translations-l10n libgl-dev fonts-liberation
    clang libclang-rt-14-dev
    python3 python3-dbf libdbd-xbase-perl gdal-bin libshp-dev shapelib
    poppler-utils xvfb xauth xdg-utils
  )
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

#!/usr/bin/env bash
# Installs what is missing, builds the release configuration, makes the demo
# register when the register folder has none, and starts the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/deps.sh
lipidia_install_deps

build="$root/build/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIPIDIA_GUI=ON -DLIPIDIA_TESTS=OFF -DLIPIDIA_BENCH=OFF
cmake --build "$build" -j "$(nproc)"

dir="${LIPIDIA_DIR:-$HOME/Lipidia}"
if [ ! -e "$dir/lipidia.dbf" ]; then
  mkdir -p "$dir"
  "$build/tools/dbftool" demo "$dir"
fi

if [ -x "$build/app/lipidia" ]; then
  exec "$build/app/lipidia"
fi
"$build/tools/dbftool" info "$dir/lipidia.dbf"
"$build/tools/dbftool" dump "$dir/lipidia.dbf"

#!/usr/bin/env bash
# Saves PNG pictures of the main window on a fresh demo register, shown by
# the real program under a virtual X server:
#   DIR/screen.png       the whole virtual screen (the window centred on it)
#   DIR/main_window.png  the main window alone, with its rounded region
#   DIR/states/*.png     the window in other states (see tests/app/shots.cpp)
#   DIR/windows/*.png    the chart window, the About window (each alone and
#                        over the main window), sheet-1.png, the first page
#                        of the printed sheet, history.png, the history window
#                        of a patient, and history-sheet-1.png, the first
#                        page of its follow-up sheet (tests/app/windows_shots.cpp)
# Usage: scripts/screenshot.sh DIR   (LIPIDIA_BUILD selects a build folder;
# default build/shots, built when missing).
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "$1" && cd "$1" && pwd)"
build="${LIPIDIA_BUILD:-$root/build/shots}"
if [ ! -x "$build/app/lipidia" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIPIDIA_GUI=ON -DLIPIDIA_TESTS=ON -DLIPIDIA_BENCH=OFF
  cmake --build "$build" -j "$(nproc)" --target lipidia dbftool lipidia_shots lipidia_windows_shots
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/tools/dbftool" demo "$work/register" >/dev/null

export LIPIDIA_DIR="$work/register"
export XDG_CONFIG_HOME="$work/config"  # the pictures never touch the user's settings
export LANG="${SCREENSHOT_LANG:-fr_FR.UTF-8}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
unset QT_QPA_PLATFORM

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -e
  "$0/app/lipidia" & pid=$!
  wid=""
  for _ in $(seq 1 100); do
    wid="$(xwininfo -root -tree 2>/dev/null | awk "/\"LIPIDIA 1.0\"/ {print \$1; exit}")"
    [ -n "$wid" ] && break
    sleep 0.1
  done
  sleep 1
  import -window root "$1/screen.png"
  if [ -n "$wid" ]; then import -window "$wid" "$1/main_window.png"; fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -x "$0/tests/app/lipidia_shots" ]; then
    mkdir -p "$1/states"
    "$0/tests/app/lipidia_shots" "$1/states"
  fi
  if [ -x "$0/tests/app/lipidia_windows_shots" ]; then
    mkdir -p "$1/windows"
    "$0/tests/app/lipidia_windows_shots" "$1/windows"
    pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$1/windows/sheet.pdf" "$1/windows/sheet-1"
    if [ -f "$1/windows/history.pdf" ]; then
      pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$1/windows/history.pdf" "$1/windows/history-sheet-1"
    fi
  fi
' "$build" "$out"

ls -1 "$out"/*.png "$out"/states/*.png "$out"/windows/*.png 2>/dev/null || true

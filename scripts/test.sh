#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer, runs
# every test through CTest, then runs each fuzzer for a short bounded time
# when clang's libFuzzer is present. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/deps.sh
lipidia_install_test_deps

# The sources' own rules, before anything is built: only platform/ talks
# to the operating system, and includes follow the layers.
scripts/check_os_calls.sh
scripts/check_layers.py

jobs="$(nproc)"
build="$root/build/asan"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLIPIDIA_SANITIZE=ON -DLIPIDIA_BENCH=OFF -DLIPIDIA_WERROR=ON
cmake --build "$build" -j "$jobs"
# The man pages, English and French, describe every command of dbftool.
scripts/check_man_page.sh "$build/tools/dbftool"
scripts/check_man_page.sh "$build/tools/dbftool" packaging/dbftool.fr.1

# A private print server whose PDF queue is the default printer, for the
# tests that print on a real printer; stopped when this script ends.
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
print_dir="$(mktemp -d /tmp/lipidia-print.XXXXXX)"
trap '$sudo scripts/print_server.sh stop "$print_dir"' EXIT
$sudo scripts/print_server.sh start "$print_dir"
export LIPIDIA_TEST_CUPS="$print_dir"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900

# The Debian package, from a release build: checked (lintian, AppStream,
# desktop entry), unpacked into a scratch root and run from there.
scripts/package.sh "$root/build/package-out" >/dev/null
scripts/check_package.sh "$root/build/package-out/lipidia_1.0_amd64.deb"

if command -v clang++ >/dev/null 2>&1 && [ -e "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ] \
   && ls fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  scripts/fuzz.sh "${LIPIDIA_FUZZ_SECONDS:-15}"
else
  echo "libFuzzer not available: fuzzers skipped"
fi
echo "All tests passed."

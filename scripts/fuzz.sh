#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and runs each for
# SECONDS seconds on a copy of its committed seed corpus.
# usage: scripts/fuzz.sh SECONDS
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
build="$root/build/fuzz"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DLIPIDIA_FUZZ=ON -DLIPIDIA_GUI=OFF -DLIPIDIA_TESTS=OFF -DLIPIDIA_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for src in fuzz/fuzz_*.cpp; do
  name="$(basename "$src" .cpp)"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus" "$build/artifacts"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "== $name for ${seconds}s"
  work="$build/work/$name"
  mkdir -p "$work"
  log="$build/work/$name.log"
  if (cd "$work" && "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 "$corpus" >"$log" 2>&1); then
    grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
  else
    tail -n 80 "$log"
    echo "== $name FAILED (log: $log)"
    status=1
  fi
done
exit $status

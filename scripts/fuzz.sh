#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and runs them all
# at once for SECONDS seconds, WORKERS processes per target (default 1),
# each target on a copy of its committed seed corpus that its workers share
# (libFuzzer reloads what the others found). Prints the executions of each
# target and of all; a finding (crash, leak, timeout, sanitizer report)
# fails the run, its input is kept under build/fuzz/artifacts/.
# usage: scripts/fuzz.sh SECONDS [WORKERS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
workers="${2:-1}"
build="$root/build/fuzz"
# -O2 and no coverage in the C++ library (fuzz/coverage_ignore.txt): the
# fuzzers' own work per input, and libFuzzer's bookkeeping of the edges each
# input reaches, both shrink; the sanitizers check the same code.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O2"
flags+=" -fsanitize-coverage-ignorelist=$root/fuzz/coverage_ignore.txt"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DLIPIDIA_FUZZ=ON -DLIPIDIA_GUI=OFF -DLIPIDIA_TESTS=OFF -DLIPIDIA_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/artifacts"
names=()
pids=()
logs=()
for src in fuzz/fuzz_*.cpp; do
  name="$(basename "$src" .cpp)"
  names+=("$name")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  rm -f "$build/work/$name".*.log
  # The lab-file reader gets inputs of up to 1 MB: its faults of growth
  # (a run of bare CRs read again at each CR) show only on long inputs.
  extra=()
  [ "$name" = fuzz_hprim ] && extra=(-max_len=1048576)
  for ((w = 1; w <= workers; w++)); do
    work="$build/work/$name.$w"
    mkdir -p "$work"
    log="$build/work/$name.$w.log"
    (cd "$work" && exec "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 "${extra[@]}" "$corpus" >"$log" 2>&1) &
    pids+=($!)
    logs+=("$name:$log")
  done
done
echo "== ${#names[@]} fuzzers, $workers worker(s) each, for ${seconds}s"
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    log="${logs[$i]#*:}"
    tail -n 80 "$log"
    echo "== ${logs[$i]%%:*} FAILED (log: $log)"
    status=1
  fi
done
total=0
for name in "${names[@]}"; do
  execs=0
  for log in "$build/work/$name".*.log; do
    n="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    execs=$((execs + ${n:-0}))
  done
  total=$((total + execs))
  printf '%-16s %12d executions\n' "$name" "$execs"
done
printf '%-16s %12d executions\n' "all" "$total"
exit $status

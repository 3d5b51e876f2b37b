#!/usr/bin/env bash
# Builds the release configuration, runs every benchmark and prints one table:
# workload, our figure, the floor or peer figure from the same run, the ratio.
#
# Convention: every benchmark is registered under the name "WORKLOAD:ROLE",
# where ROLE is "ours" for our engine and anything else ("floor", "shapelib",
# "python3-dbf", "std::sort", ...) for the figure it is compared with. The
# ratio is our time divided by the other's time (below 1: we are faster).
# A row's label (state.SetLabel) says what the compared figure is: a floor's
# unavoidable calls or its decoding from memory, what a peer does not do;
# it is printed under the row.
# usage: scripts/bench.sh [FILTER-REGEX]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/deps.sh
lipidia_install_test_deps
build="$root/build/bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLIPIDIA_TESTS=OFF -DLIPIDIA_BENCH=ON -DLIPIDIA_GUI=OFF
cmake --build "$build" -j "$(nproc)"
out="$build/bench-results"
mkdir -p "$out"
filter="${1:-.}"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  name="$(basename "$b")"
  echo "running $name" >&2
  rm -f "$out/$name.json"
  "$b" --benchmark_filter="$filter" --benchmark_format=json --benchmark_out="$out/$name.json" \
       --benchmark_out_format=json >/dev/null
done
python3 - "$out" <<'PY'
import json, os, sys
rows = {}
order = []
skipped = []
for f in sorted(os.listdir(sys.argv[1])):
    if not f.endswith(".json"):
        continue
    try:
        data = json.load(open(os.path.join(sys.argv[1], f)))
    except ValueError:  # a program whose benchmarks the filter left out
        continue
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        if b.get("error_occurred"):
            skipped.append(f"{b['name'].split('/')[0]}: skipped ({b.get('error_message', '')})")
            continue
        name = b["name"].split("/")[0]
        if ":" not in name:
            continue
        work, role = name.split(":", 1)
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        t = b["real_time"] * scale
        if work not in rows:
            rows[work] = {}
            order.append(work)
        rows[work][role] = (t, b.get("items_per_second"), b.get("label", ""))
def fmt(t, ips, label=""):
    s = f"{t*1e3:10.3f} ms"
    if ips:
        s += f" ({ips:,.0f}/s)"
    return s
print(f"{'workload':<34} {'ours':<30} {'compared with':<44} {'ratio':>7}")
for w in order:
    r = rows[w]
    ours = r.get("ours")
    for role, val in r.items():
        if role == "ours":
            continue
        ratio = f"{ours[0]/val[0]:7.2f}" if ours else "    n/a"
        print(f"{w:<34} {fmt(*ours) if ours else 'n/a':<30} {role + ': ' + fmt(*val):<44} {ratio}")
        # What the compared figure is (a floor's calls, what a peer leaves out).
        if val[2]:
            print(f"{'':<34}   {role}: {val[2]}")
    if len(r) == 1 and ours:
        print(f"{w:<34} {fmt(*ours):<30} {'':<44} {'':>7}")
    if ours and ours[2]:
        print(f"{'':<34}   ours: {ours[2]}")
for line in skipped:
    print(line)
PY

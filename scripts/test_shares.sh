#!/usr/bin/env bash
# The sharing, locking, crash and tool tests on real network shares: the
# netshare rig's guest (Debian's kernel under qemu) mounts one Samba share
# twice with the kernel CIFS client and one NFS export twice with NFSv4.2
# and twice with NFSv3, each pair two workstations. The tests run in the
# guest with their files on the first mount of a pair and the processes
# that stand for the other workstation on the second (LIPIDIA_TEST_DIR,
# LIPIDIA_TEST_PEER_DIR); then the two-workstation load of the rig. Prints
# a table of passed and failed groups per mount; exits non-zero on any
# failure.
#
# Needs root, /dev/fuse and qemu (the rig installs what it lacks with
# apt-get). Uses the ASan build of scripts/test.sh (built here when
# missing). LIPIDIA_NETSHARE names the rig's netshare.sh (default: the
# shared/ folder beside the checkout).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="$root/build/asan"
rig="${LIPIDIA_NETSHARE:-$root/../shared/netshare/netshare.sh}"
export NETSHARE_DIR="${NETSHARE_DIR:-/tmp/lipidia-netshare-tests}"
export NETSHARE_NFS=1
# The host's other work needs its memory: a small guest, and the tests run
# one at a time in it.
export NETSHARE_VM_MEM="${NETSHARE_VM_MEM:-2048}"
export NETSHARE_VM_TIMEOUT="${NETSHARE_VM_TIMEOUT:-900}"

if [ "$(id -u)" -ne 0 ] || [ ! -e /dev/fuse ] || [ ! -f "$rig" ] ||
   ! { command -v qemu-system-x86_64 >/dev/null || apt-cache show qemu-system-x86 >/dev/null 2>&1; }; then
  echo "test_shares: needs root, /dev/fuse, qemu (installed or installable) and the netshare rig ($rig): skipped"
  exit 0
fi
if [ ! -x "$build/tests/test_reliability" ] || [ ! -x "$build/tools/dbftool" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLIPIDIA_SANITIZE=ON -DLIPIDIA_BENCH=OFF
  cmake --build "$build" -j "$(nproc)"
fi
# The guest sees the build uncached only below NETSHARE_VM_FRESH.
export NETSHARE_VM_FRESH="${NETSHARE_VM_FRESH:-$root}"

started=$(date +%s)
trap 'bash "$rig" vm stop >/dev/null 2>&1 || true' EXIT
bash "$rig" vm start >"$NETSHARE_DIR.start.log" 2>&1 || { tail -20 "$NETSHARE_DIR.start.log"; exit 1; }

# Groups: name, executable, filter. What each mount runs is chosen below.
groups_all=(
  "files|test_platform|FileTest.*"
  "sharing|test_reliability|SharingTest.*:Register/SharingAppendTest.*"
  "paged|test_table|SharedFileTest.*:TwoOpensTest.*"
)

# One job for the guest: every group on one mount pair, then the load.
guest_job() {
  local mount="$1" peer="$2"
  cat <<EOF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
n=0
for g in ${groups_all[*]@Q}; do
  IFS='|' read -r name exe filter <<<"\$g"
  n=\$((n + 1)); dir=run\$\$.\$n
  mkdir -p $mount/\$dir
  t0=\$(date +%s)
  if LIPIDIA_TEST_DIR=$mount/\$dir LIPIDIA_TEST_PEER_DIR=$peer/\$dir $build/tests/\$exe --gtest_filter="\$filter" >/tmp/\$name.log 2>&1; then r=passed; else r=failed; fi
  echo "RESULT \$name \$r \$((\$(date +%s) - t0))s \$(grep -c '^\[       OK \]' /tmp/\$name.log) ok"
  [ \$r = passed ] || grep -E '^\[  FAILED  \] [A-Z]|Failure$' /tmp/\$name.log | sort -u | head -20
  rm -rf $mount/\$dir
done
EOF
}

# The two-workstation load of the rig on the three pairs at once (NFSv3
# and NFSv4 mount the same export: a folder each): 20 appends with memos
# and 20 edits per workstation, then verify, lost or doubled records,
# wrong memos.
load_job() {
  echo 'pids=()'
  for pair in "${pairs[@]}"; do
    read -r label mount peer <<<"$pair"
    cat <<EOF
( t0=\$(date +%s)
  if \$NETSHARE_HERE/engine_load.sh $build/tools/dbftool $mount/load.$label.\$\$ $peer/load.$label.\$\$ 20 >/tmp/load.$label.log 2>&1; then r=passed; else r=failed; fi
  echo "RESULT $label load \$r \$((\$(date +%s) - t0))s" >/tmp/load.$label.result
  rm -rf $mount/load.$label.\$\$ ) &
pids+=(\$!)
EOF
  done
  echo 'wait "${pids[@]}"'
  for pair in "${pairs[@]}"; do
    read -r label _ <<<"$pair"
    echo "cat /tmp/load.$label.result; grep -q ' passed ' /tmp/load.$label.result || tail -15 /tmp/load.$label.log"
  done
}

pairs=("cifs /mnt/a /mnt/b" "nfs4 /mnt/n4a /mnt/n4b" "nfs3 /mnt/n3a /mnt/n3b")
declare -A table
status=0
collect() {
  local label="$1" out="$2" a b c d r
  while read -r _ a b c d _; do
    if [ "$label" = any ]; then table[$a.$b]="$c $d"; r="$c"; else table[$label.$a]="$b $c"; r="$b"; fi
    [ "$r" = passed ] || status=1
  done < <(grep '^RESULT ' "$out")
  grep -v '^RESULT ' "$out" | sed "s/^/$label: /" | head -60 || true
}
for pair in "${pairs[@]}"; do
  read -r label mount peer <<<"$pair"
  out="$NETSHARE_DIR.$label.log"
  guest_job "$mount" "$peer" | bash "$rig" vm run - >"$out" 2>&1 || true
  collect "$label" "$out"
done
load_job | bash "$rig" vm run - >"$NETSHARE_DIR.load.log" 2>&1 || true
collect any "$NETSHARE_DIR.load.log"

printf '\n%-8s' group
for label in cifs nfs4 nfs3; do printf ' %-14s' "$label"; done
echo
for name in files sharing paged load; do
  printf '%-8s' "$name"
  for label in cifs nfs4 nfs3; do
    v="${table[$label.$name]:-missing}"
    [ "$v" = missing ] && status=1
    printf ' %-14s' "$v"
  done
  echo
done
echo "test_shares: $(( $(date +%s) - started )) s"
exit $status

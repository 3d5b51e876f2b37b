#!/usr/bin/env bash
# Rebuilds the seed corpora of fuzz_table and fuzz_index from files made by
# dbftool. usage: tests/reliability/make_fuzz_seeds.sh DBFTOOL
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tool="${1:?usage: make_fuzz_seeds.sh DBFTOOL}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sep=$'\n#PART#\n'

# frame OUT OPTION FILE... : option byte, then the files joined by the separator.
frame() {
  local out="$1" opt="$2"; shift 2
  {
    printf "\\x$(printf %02x "$opt")"
    local first=1
    for f in "$@"; do
      [ $first -eq 1 ] || printf '%s' "$sep"
      first=0
      [ -e "$f" ] && cat "$f"
    done
  } > "$out"
}

t="$root/fuzz/corpus/fuzz_table"
i="$root/fuzz/corpus/fuzz_index"
mkdir -p "$t" "$i"

for level in 3 4 7 25; do
  d="$work/l$level"; mkdir -p "$d"
  fields="NOM:C:20 PRENOM:C:12 NE:D CT:N:6:2 ACTIF:L NOTE:M"
  case $level in
    7) fields="$fields ID:+ V:O STAMP:@ N4:I" ;;
    25) fields="$fields N4:I PRIX:Y QUAND:T POIDS:B" ;;
  esac
  "$tool" create "$d/t.dbf" --level $level $fields >/dev/null
  "$tool" append "$d/t.dbf" NOM=DUPONT PRENOM=Éloïse NE=1960-02-29 CT=2.35 ACTIF=T "NOTE=Première visite" >/dev/null
  "$tool" append "$d/t.dbf" NOM=MARTIN CT=-1.5 ACTIF=F "NOTE=$(printf 'x%.0s' $(seq 1 700))" >/dev/null
  "$tool" append "$d/t.dbf" NOM=BLANC >/dev/null
  "$tool" set "$d/t.dbf" 1 "NOTE=changée, plus longue que la première fois" >/dev/null
  "$tool" delete "$d/t.dbf" 3 >/dev/null
  memo="$d/t.dbt"; [ $level = 25 ] && memo="$d/t.fpt"
  frame "$t/level$level-ro" 0 "$d/t.dbf" "$memo"
  frame "$t/level$level-write" 3 "$d/t.dbf" "$memo"
done

d="$work/idx"; mkdir -p "$d"
"$tool" create "$d/t.dbf" --level 4 NOM:C:12 VAL:N:8:2 >/dev/null
for n in DURAND MARTIN BERNARD DUBOIS THOMAS ROBERT RICHARD PETIT DURAND LEROY MOREAU SIMON LAURENT; do
  "$tool" append "$d/t.dbf" NOM=$n VAL=$RANDOM.25 >/dev/null
done
for n in $(seq 1 60); do "$tool" append "$d/t.dbf" NOM=N$n VAL=$n >/dev/null; done
"$tool" delete "$d/t.dbf" 5 >/dev/null
"$tool" index "$d/t.dbf" NOMINDEX NOM >/dev/null
"$tool" index "$d/t.dbf" VALTAG VAL --descending >/dev/null
"$tool" index "$d/t.dbf" UNIQ NOM --unique >/dev/null
"$tool" index "$d/t.dbf" DIST "UPPER(NOM)+STR(VAL,8,2)" --distinct >/dev/null
cp "$d/t.dbf" "$d/plain.dbf"; printf '\0' | dd of="$d/plain.dbf" bs=1 seek=28 conv=notrunc status=none
"$tool" index "$d/plain.dbf" nom.ndx NOM >/dev/null
"$tool" index "$d/plain.dbf" val.ndx VAL --descending >/dev/null
printf 'DURAND' > "$d/key"
frame "$i/mdx-read" 0 "$d/t.dbf" "$d/t.mdx" "$d/key"
frame "$i/mdx-write" 2 "$d/t.dbf" "$d/t.mdx" "$d/key"
frame "$i/ndx-char" 1 "$d/plain.dbf" "$d/nom.ndx" "$d/key"
frame "$i/ndx-num-write" 3 "$d/plain.dbf" "$d/val.ndx" "$d/key"
ls -l "$t" "$i"

#!/usr/bin/env bash
# Fails unless the man page has an entry for every command of dbftool, and
# no entry for a command dbftool does not have. The commands are those
# dbftool itself lists (`dbftool --help`); an entry is a .TP (or .TQ)
# paragraph whose tag line starts with the command's name in bold (.B, .BI).
# usage: scripts/check_man_page.sh DBFTOOL [MANPAGE]
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 DBFTOOL [MANPAGE]" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
dbftool="$1"
page="${2:-$root/packaging/dbftool.1}"

commands="$("$dbftool" --help | sed -n 's/^  dbftool \([^ ]*\).*/\1/p' | sort -u)"
if [ -z "$commands" ]; then
  echo "check_man_page: $dbftool --help lists no command" >&2
  exit 1
fi
# The first word of each .TP tag line in bold, roff's "\-" read as "-".
entries="$(awk 'tag && /^\.BI? / { w = $2; gsub(/"/, "", w); gsub(/\\-/, "-", w); print w }
                { tag = ($0 ~ /^\.T[PQ]/) }' "$page" | sort -u)"

status=0
missing="$(comm -23 <(echo "$commands") <(echo "$entries"))"
stale="$(comm -13 <(echo "$commands") <(echo "$entries") | grep -v '^-' || true)"
for c in $missing; do
  echo "check_man_page: $page has no entry for \"dbftool $c\"" >&2
  status=1
done
for c in $stale; do
  echo "check_man_page: $page describes \"$c\", which dbftool does not have" >&2
  status=1
done
[ $status -eq 0 ] && echo "check_man_page: $(echo "$commands" | wc -l) commands, each in $page"
exit $status

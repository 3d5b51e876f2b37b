#!/usr/bin/env bash
# The CI checks of the source tree fail on what they look for: each planted
# fault in a small tree of its own makes its check fail and name it, and
# the same tree without the fault passes.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/lipidia-checks.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
failures=0

# expect STATUS PATTERN CMD...: CMD exits STATUS and its stderr matches PATTERN.
expect() {
  local want="$1" pattern="$2"
  shift 2
  local err status
  err="$("$@" 2>&1 >/dev/null)"
  status=$?
  if [ "$status" -ne "$want" ] || ! grep -qE -- "$pattern" <<<"$err"; then
    echo "FAIL: $* exited $status (wanted $want, stderr matching \"$pattern\"):" >&2
    echo "$err" >&2
    failures=$((failures + 1))
  fi
}

# One source file in a fresh tree: FILE and the lines it holds.
tree() {
  rm -rf "$tmp/src"
  mkdir -p "$tmp/src/$(dirname "$1")"
  printf '%s\n' "${@:2}" >"$tmp/src/$1"
}

# The includes: allowed ones pass, each kind of upward one fails.
while IFS='|' read -r file include status pattern; do
  tree "$file" "#include $include"
  expect "$status" "$pattern" "$root/scripts/check_layers.py" "$tmp/src"
done <<'CASES'
engine/index/a.cpp|"engine/expr/dbf_parser.h"|0|
app/principal.cpp|<QWidget>|0|
tools/a.cpp|"app/register_file.h"|0|
engine/table/a.cpp|"engine/dataset/dbf.h"|1|table includes dataset
engine/expr/a.cpp|"engine/index/dbf_idxfile.h"|1|expr includes index
platform/a.h|"engine/table/dbf_common.h"|1|platform includes table
app/lipid_calc.cpp|"app/principal.h"|1|domain includes app
hprim/hprim_reader.cpp|"engine/dataset/dbf.h"|1|hprim includes dataset
tools/a.cpp|"app/principal.h"|1|tools includes app
engine/dataset/a.cpp|<QString>|1|dataset includes Qt
app/register_file.h|<QtCore/QString>|1|domain includes Qt
CASES
# A header named from the file's folder is found there.
tree engine/table/a.cpp '#include "../dataset/b.h"'
mkdir -p "$tmp/src/engine/dataset" && touch "$tmp/src/engine/dataset/b.h"
expect 1 "table includes dataset" "$root/scripts/check_layers.py" "$tmp/src"
expect 1 "no source file" "$root/scripts/check_layers.py" "$tmp/empty"

# The operating system outside platform/: each kind of direct call fails
# and is named; platform/, the tests, comments, path arithmetic and the
# algorithm std::remove pass.
while IFS='|' read -r file line status pattern; do
  tree "$file" "$line"
  expect "$status" "$pattern" "$root/scripts/check_os_calls.sh" "$tmp/src"
done <<'CASES'
platform/file.cpp|int fd = ::open(path, O_RDONLY);|0|
tests/a_test.cpp|std::filesystem::remove_all(dir);|0|
app/a.cpp|QString f = QFileInfo(p).absolutePath();|0|
engine/table/a.cpp|v.erase(std::remove(v.begin(), v.end(), x), v.end());|0|
engine/table/a.cpp|// ::unlink(path) is not called here|0|
engine/table/a.cpp|#include <unistd.h>|1|system headers
hprim/a.cpp|#include <filesystem>|1|system headers
hprim/a.cpp|std::ofstream(path) << note;|1|file streams
tools/a.cpp|if (::rename(a, b) != 0) return;|1|a system call
tools/a.cpp|char* cwd = getcwd(buf, sizeof buf);|1|a system call
app/a.cpp|const std::time_t now = std::time(nullptr);|1|C library call
engine/index/a.cpp|std::this_thread::sleep_for(ms);|1|std::chrono clocks
app/a.cpp|QDir().mkpath(folder);|1|QDir changes
app/a.cpp|if (QFileInfo::exists(table)) return;|1|QFile tests
app/a.cpp|QSaveFile out(path);|1|Qt file and process classes
app/a.cpp|file.open(QIODevice::WriteOnly);|1|QFile opens
app/a.cpp|const QDate today = QDate::currentDate();|1|the clock
CASES
expect 1 "no source file" "$root/scripts/check_os_calls.sh" "$tmp/empty"

# The man page against a dbftool of three commands.
cat >"$tmp/dbftool" <<'TOOL'
#!/bin/sh
printf 'usage: dbftool COMMAND ARGS...\ncommands:\n  dbftool dump TABLE\n  dbftool import-hprim TABLE FILE...\n  dbftool set TABLE RECNO\n'
TOOL
chmod +x "$tmp/dbftool"
page() { printf '%s\n' ".TH DBFTOOL 1" ".SH TABLES" "$@" ".SH FILES" ".TP" ".I ~/.config" "Settings." >"$tmp/dbftool.1"; }
page .TP '.BI dump " TABLE"' Records. .TP '.BI import\-hprim " TABLE FILE" ...' Lab. .TQ '.B set' Change.
expect 0 "" "$root/scripts/check_man_page.sh" "$tmp/dbftool" "$tmp/dbftool.1"
page .TP '.BI dump " TABLE"' Records. .TP '.B set' Change.
expect 1 'no entry for "dbftool import-hprim"' "$root/scripts/check_man_page.sh" "$tmp/dbftool" "$tmp/dbftool.1"
page .TP '.BI dump " TABLE"' Records. .TP '.BI import\-hprim " TABLE"' Lab. .TP '.B set' x .TP '.BI pack " TABLE"' Gone.
expect 1 'describes "pack"' "$root/scripts/check_man_page.sh" "$tmp/dbftool" "$tmp/dbftool.1"
printf '#!/bin/sh\necho usage\n' >"$tmp/dbftool"
expect 1 "lists no command" "$root/scripts/check_man_page.sh" "$tmp/dbftool" "$tmp/dbftool.1"

[ "$failures" -eq 0 ] && echo "checks_test: all cases passed"
exit $((failures > 0))

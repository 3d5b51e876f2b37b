#!/usr/bin/env bash
# Fails when code outside platform/ talks to the operating system directly:
# files, folders, links, the clock, sleeping, signals and the machine's name
# go through platform/ (TFileSystem and its shortcuts, datetime.h,
# termination.h, paths.h), so that the fault, power-cut and settable-clock
# storages of the tests stand under all of it. Tests, benchmarks and
# fuzzers may use the system themselves.
#
# scripts/check_os_calls.sh [TREE]   (TREE: the source tree, by default this one)
set -uo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root" 2>/dev/null || { echo "check_os_calls: no source file under $root" >&2; exit 1; }
if [ -z "$(find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print -quit)" ]; then
  echo "check_os_calls: no source file under $root" >&2
  exit 1
fi

# Every source folder but platform/ and the test programs.
mapfile -t sources < <(find . -path ./build -prune -o -path ./platform -prune -o -path ./tests -prune \
  -o -path ./bench -prune -o -path ./fuzz -prune -o -path ./scripts -prune -o -path './.*' -prune \
  -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)

# One extended regular expression per line: what is forbidden, then why.
patterns=(
  '#include <(unistd|fcntl|dirent|dlfcn|pwd|grp|signal|csignal|ctime|time|filesystem|fstream|chrono)\.?h?>|system headers: use platform/'
  '#include <sys/|system headers: use platform/'
  '\b(std::)?(filesystem|fstream|ifstream|ofstream)\b|std::filesystem, file streams: use TFileSystem'
  '(^|[^A-Za-z_.>:])(::)?(open|openat|creat|close|read|write|pread|pwrite|unlink|unlinkat|rmdir|mkdir|mkdirat|rename|renameat|renameat2|symlink|link|readlink|readlinkat|chmod|fchmod|chown|stat|lstat|fstat|fstatat|access|opendir|readdir|fsync|fdatasync|ftruncate|truncate|flock|fcntl|mkstemp|mkdtemp|getcwd|chdir|gethostname|getenv|setenv|sigaction|signal|pipe|pipe2|dup|dup2|nanosleep|usleep|sleep|clock_gettime|gettimeofday|localtime|localtime_r|gmtime|mktime|time|fopen|freopen|remove|tmpfile|tmpnam|system|popen)\(|a system call: use platform/'
  'std::(time|fopen|freopen|rename|tmpfile|tmpnam|system|getenv|localtime|gmtime|mktime)\(|a C library call on files, the clock or the environment: use platform/'
  '\b(system_clock|steady_clock|high_resolution_clock|sleep_for|sleep_until)\b|std::chrono clocks, sleeping: use platform::Now, MonotonicMicros, Sleep'
  'QDir\(\)|\.(mkpath|mkdir|rmdir|rmpath|removeRecursively|entryList|entryInfoList)\(|QDir changes and listings: use TFileSystem'
  'QFile::(exists|remove|rename|copy|link|setPermissions|resize)|QFileInfo::exists|\.exists\(\)|QFile tests and changes: use TFileSystem'
  '\b(QSaveFile|QLockFile|QTemporaryFile|QTemporaryDir|QFileSystemWatcher|QStorageInfo|QProcess|QLocalSocket|QLocalServer)\b|Qt file and process classes: use platform/'
  'QIODevice::(WriteOnly|ReadWrite|Append|Truncate)|QFile\b[^;]*\.open\(|QFile opens: use TFileSystem'
  '\b(QDate::currentDate|QDateTime::current[A-Za-z]*|QTime::current[A-Za-z]*|QElapsedTimer|QThread::(sleep|msleep|usleep)|QHostInfo)\b|the clock, sleeping, the machine name through Qt: use platform/'
)

# Every line as FILE<tab>LINE<tab>CODE, comments (from //) left out.
stripped="$(awk '{ code = $0; sub(/\/\/.*/, "", code); print FILENAME "\t" FNR "\t" code }' "${sources[@]}" /dev/null)"

status=0
for entry in "${patterns[@]}"; do
  regex="${entry%|*}"
  why="${entry##*|}"
  hits="$(grep -E "$regex" <<<"$stripped" | awk -F'\t' '{ print $1 ":" $2 ": " $3 }')"
  if [ -n "$hits" ]; then
    printf '%s\n  -> %s\n' "$hits" "$why" >&2
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "check_os_calls: code outside platform/ calls the operating system directly (see above)" >&2
fi
exit "$status"

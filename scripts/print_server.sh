#!/usr/bin/env bash
# A private CUPS server for the printing tests, with a PDF queue as its
# default printer.
#
#   scripts/print_server.sh start DIR   starts it; DIR must be empty or not exist
#   scripts/print_server.sh stop DIR    stops it and removes DIR
#
# Everything lives in DIR: configuration, spool, logs, the server's socket
# DIR/cups.sock (no network port), and the PDF files the queue writes, in
# DIR/out. A client reaches it with CUPS_SERVER=DIR/cups.sock and
# CUPS_SERVERROOT=DIR/client (an empty client configuration, so that no
# system-wide default printer is mixed in).
#
# The queue is the cups-pdf backend with Debian's PPD. Two settings differ
# from a stock installation, for the tests' sake:
#  - cups-pdf reads its settings from /etc/cups/cups-pdf.conf; the server
#    runs in a mount namespace of its own where a private copy is mounted
#    over that file (output to DIR/out, its spool and logs in DIR), so the
#    system's file and the users' ~/PDF folders are left alone;
#  - the queue converts PDF to PostScript with pdftocairo, which keeps the
#    embedded fonts with their glyph names: Ghostscript then writes text
#    that reads back as text. The stock renderer (Ghostscript's ps2write)
#    turns the fonts into Type 3 glyph procedures that pdftotext cannot
#    read back, with boxes that do not match the glyphs.
#
# cupsd must be started by root (it then runs its filters as "lp", and
# cups-pdf needs root to write the files as the job's user).
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action="$1"
dir="$2"
queue="PDF"

fail() { echo "print_server: $*" >&2; exit 1; }

start() {
  [ "$(id -u)" -eq 0 ] || fail "must be run as root (cupsd and cups-pdf need it)"
  for tool in cupsd lpadmin lpstat unshare; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (packages cups, cups-client, util-linux)"
  done
  [ -x /usr/lib/cups/backend/cups-pdf ] || fail "the cups-pdf backend is missing (package printer-driver-cups-pdf)"
  local ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
  [ -r "$ppd" ] || fail "$ppd is missing (package printer-driver-cups-pdf)"
  [ -e /etc/cups/cups-pdf.conf ] || fail "/etc/cups/cups-pdf.conf is missing (package printer-driver-cups-pdf)"
  [ -x /usr/lib/cups/filter/pdftops ] || fail "the pdftops filter is missing (package cups-filters)"
  command -v pdftocairo >/dev/null 2>&1 || fail "pdftocairo is missing (package poppler-utils)"
  [ -z "$(ls -A "$dir" 2>/dev/null)" ] || fail "$dir is not empty"
  # The socket's path must fit in a socket address (108 bytes).
  [ ${#dir} -lt 90 ] || fail "$dir is too long for the server's socket"

  mkdir -p "$dir"
  dir="$(cd "$dir" && pwd)"
  mkdir "$dir"/{conf,client,spool,cache,state,log,pdf-spool}
  mkdir -m 1777 "$dir/tmp"
  # The filters run as lp: they must reach the spooled files under DIR.
  chmod 755 "$dir"

  cat >"$dir/conf/cupsd.conf" <<EOF
Listen $dir/cups.sock
Browsing Off
WebInterface No
LogLevel warn
DefaultAuthType None
MaxJobs 0
PreserveJobHistory Off
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
EOF
  cat >"$dir/conf/cups-files.conf" <<EOF
ServerRoot $dir/conf
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
ServerBin /usr/lib/cups
DataDir /usr/share/cups
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
User lp
Group lp
SystemGroup root
EOF
  # DIR/out is created by cups-pdf itself, owned by the job's user.
  cat >"$dir/cups-pdf.conf" <<EOF
Out $dir/out
AnonDirName $dir/out
Spool $dir/pdf-spool
GSTmp $dir/tmp
Log $dir/log
LogType 3
Grp lp
EOF
  : >"$dir/client/client.conf"

  setsid unshare --mount --propagation private sh -c \
    "mount --bind '$dir/cups-pdf.conf' /etc/cups/cups-pdf.conf && exec cupsd -f -c '$dir/conf/cupsd.conf' -s '$dir/conf/cups-files.conf'" \
    >"$dir/log/cupsd.out" 2>&1 </dev/null &
  echo $! >"$dir/cupsd.pid"

  export CUPS_SERVER="$dir/cups.sock" CUPS_SERVERROOT="$dir/client"
  local up=""
  for _ in $(seq 100); do
    if [ -S "$dir/cups.sock" ] && lpstat -r >/dev/null 2>&1; then up=1; break; fi
    kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$up" ]; then
    cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
    stop_server
    fail "cupsd did not start"
  fi
  # lpadmin warns that printer drivers (PPD files) are deprecated: they
  # are what cups-pdf has.
  lpadmin -p "$queue" -v cups-pdf:/ -E -P "$ppd" -o pdftops-renderer-default=pdftocairo 2>&1 \
    | grep -v "drivers are deprecated" >&2 || true
  lpadmin -d "$queue"
  [ "$(lpstat -d)" = "system default destination: $queue" ] || { stop_server; fail "the queue $queue was not made"; }
}

stop_server() {
  local pid
  pid="$(cat "$dir/cupsd.pid" 2>/dev/null)" || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  rm -f "$dir/cupsd.pid"
}

case "$action" in
  start) start ;;
  stop)
    [ -d "$dir" ] || exit 0
    # Only a folder this script made is removed.
    [ -f "$dir/conf/cupsd.conf" ] && [ -f "$dir/cups-pdf.conf" ] || fail "$dir is not a print server's folder"
    stop_server
    rm -rf "$dir"
    ;;
  *) usage ;;
esac

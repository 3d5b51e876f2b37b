#!/usr/bin/env bash
# Unpacks the Debian package into a scratch root (dpkg -x, no install) and
# runs what it carries from there: dbftool --version and init, and the
# program's start-up check on the register init made.
# usage: scripts/check_package.sh PACKAGE.deb
set -euo pipefail
deb="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch/root"
bin="$scratch/root/usr/bin"
"$bin/dbftool" --version
"$bin/dbftool" init "$scratch/register" >/dev/null
out="$(HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" LIPIDIA_DIR="$scratch/register" \
       QT_QPA_PLATFORM=offscreen "$bin/lipidia" --check)"
echo "$out"
case "$out" in
  *"$scratch/register/lipidia.dbf, 0 records"*) ;;
  *) echo "check_package: the installed program did not open the register" >&2; exit 1 ;;
esac
# Without a register the check fails, and makes nothing.
if LIPIDIA_DIR="$scratch/none" QT_QPA_PLATFORM=offscreen "$bin/lipidia" --check 2>/dev/null; then
  echo "check_package: the start-up check passed without a register" >&2; exit 1
fi
[ ! -e "$scratch/none" ]
for f in usr/share/applications/lipidia.desktop usr/share/metainfo/org.example.lipidia.metainfo.xml \
         usr/share/man/man1/dbftool.1.gz usr/share/man/fr/man1/dbftool.1.gz usr/share/man/fr/man1/lipidia.1.gz usr/share/icons/hicolor/scalable/apps/lipidia.svg \
         usr/share/doc/lipidia/copyright; do
  [ -f "$scratch/root/$f" ] || { echo "check_package: $f missing" >&2; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q "fonts-liberation" 
echo "package ok: $deb"

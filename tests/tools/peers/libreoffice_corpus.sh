#!/bin/sh
# Writes the LibreOffice corpus into the folder given: a CSV converted to a
# dBase table by LibreOffice headless, with a private profile (the second
# argument, a folder) so that runs never wait on each other.
set -e
out="$1"
profile="$2"
cat > "$out/lo.csv" <<'CSV'
NOM,VAL,QTE,D
Hélène,3.14,7,2023-11-05
Zoé,-12.5,-3,1999-12-31
Noël,0.5,0,
CSV
# The CSV is UTF-8 in the English number form; the table is written in the
# ANSI code page with byte 29 left 0.
soffice --headless "-env:UserInstallation=file://$profile" --infilter="Text - txt - csv (StarCalc):44,34,76,1,,1033" \
  --convert-to "dbf:dBase:ANSI" --outdir "$out" "$out/lo.csv" >/dev/null 2>&1
rm -f "$out/lo.csv"

#!/bin/sh
# Converts tables to CSV with LibreOffice headless (UTF-8, comma, quote),
# one process for all of them: libreoffice_read.sh PROFILE OUTDIR TABLE...
# LibreOffice does not read the language driver byte: the tables' text is
# taken as ANSI (LO_CHARSET, e.g. IBM_850, tells another).
profile="$1"; out="$2"; shift 2
exec soffice --headless "-env:UserInstallation=file://$profile" --infilter="dBase:${LO_CHARSET:-ANSI}" \
  --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir "$out" "$@" >/dev/null 2>&1

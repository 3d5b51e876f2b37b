#!/bin/sh
# Writes the GDAL corpus into the folder given: ogr2ogr from CSV with the
# field types GDAL gives dBase tables (Integer(10), Integer64(22),
# Real(24,15), Real(5,2), String(254), Date), NULLs, and its .cpg file
# naming the code page (byte 29 stays 0).
set -e
out="$1"
cat > "$out/gd.csv" <<'CSV'
I,I64,R,R52,S,D
7,12345678901,12345678.25,3.14,Zoé,2023-11-05
-42,-123456789012345,-0.000001,-9.99,"Ærø, ""quoted""",1899-12-28
,,,,,
CSV
cat > "$out/gd.csvt" <<'CSVT'
"Integer(10)","Integer64(22)","Real(24.15)","Real(5.2)","String(254)","Date"
CSVT
for enc in CP850 CP1252; do
  ogr2ogr -f "ESRI Shapefile" "$out/gd_$enc.dbf" "$out/gd.csv" -lco ENCODING=$enc -nln "gd_$enc" 2>/dev/null
done
rm -f "$out/gd.csv" "$out/gd.csvt"

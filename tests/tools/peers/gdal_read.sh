#!/bin/sh
# Prints a table as GDAL reads it: CSV with a header row, as ogr2ogr writes
# it (numbers in GDAL's form, dates YYYY/MM/DD, no value empty). A table
# naming no code page (byte 29 and no .cpg) is read as SHAPE_ENCODING
# says, when set in the environment.
exec ogr2ogr -f CSV /vsistdout/ "$1" 2>/dev/null

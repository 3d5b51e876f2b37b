#!/usr/bin/python3
# Prints a table as python3-dbf reads it, in dbftool dump's form: CSV with a
# header row (_DELETED first), numbers in Python's shortest form (decimals
# with every digit), dates
# YYYY-MM-DD, date-times YYYY-MM-DD HH:MM:SS, logicals T/F, nothing for no
# value, text without its trailing blanks, binary memos decoded like text.
# python_dbf_read.py TABLE [CODEPAGE [DBF_TYPE]]
import csv
import datetime
import sys

import dbf

codepage = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
kind = {"dbf_type": sys.argv[3]} if len(sys.argv) > 3 else {}
t = dbf.Table(sys.argv[1], codepage=codepage, **kind)
t.open(dbf.READ_ONLY)
w = csv.writer(sys.stdout, lineterminator="\r\n")
names = t.field_names
w.writerow(["_DELETED"] + [n.upper() for n in names if n.upper() != "_NULLFLAGS"])


def text(v):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "T" if v else "F"
    if isinstance(v, datetime.datetime):
        return v.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(v, (datetime.date, dbf.Date)):
        return "%04d-%02d-%02d" % (v.year, v.month, v.day)
    if isinstance(v, dbf.DateTime):
        return "%04d-%02d-%02d %02d:%02d:%02d" % (v.year, v.month, v.day, v.hour, v.minute, v.second)
    if isinstance(v, (bytes, bytearray)):
        return bytes(v).decode(t.codepage.name if hasattr(t.codepage, "name") else "cp1252", "replace")
    if type(v).__name__ == "Decimal":
        # Every stored digit (currency has four decimals).
        return format(v.normalize(), "f") if v else "0"
    if isinstance(v, float):
        return "%.15g" % v
    if isinstance(v, int):
        return str(v)
    s = str(v)
    return s.rstrip(" ")


for r in t:
    row = ["*" if dbf.is_deleted(r) else ""]
    for n in names:
        if n.upper() == "_NULLFLAGS":
            continue
        v = r[n]
        if type(v).__name__ in ("NullType", "Null"):
            v = None
        if isinstance(v, dbf.Date) and not v:
            v = None
        if isinstance(v, dbf.DateTime) and not v:
            v = None
        if type(v).__name__ == "Logical":
            v = None if v is dbf.Unknown or v == dbf.Unknown else bool(v)
        row.append(text(v))
    w.writerow(row)
t.close()

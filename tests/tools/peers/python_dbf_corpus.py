#!/usr/bin/python3
# Writes the python3-dbf corpus into the folder given: one table per format
# python3-dbf writes (dBase III, Clipper, FoxPro 2, Visual FoxPro), with
# every field type it writes there, memos, null flags and several code
# pages. Run with Debian's python3 (python3-dbf).
import datetime
import os
import sys

import dbf

out = sys.argv[1]
long_memo = " ".join("Ligne %d é" % i for i in range(70))


def make(name, fields, dbf_type, codepage, rows):
    t = dbf.Table(os.path.join(out, name), fields, dbf_type=dbf_type, codepage=codepage)
    t.open(dbf.READ_WRITE)
    for r in rows:
        t.append(r)
    dbf.delete(t[1])
    t.close()


D = dbf.Date
make("py_db3.dbf", "nom C(30); val N(8,2); big N(18,0); d D; ok L; note M", "db3", "cp1252",
     [("Hélène", 3.14, 123456789012, D(2023, 11, 5), True, "Crème brûlée"),
      ("Zoé", -12.5, -7, None, False, long_memo),
      ("Noël", 0.5, None, D(1899, 12, 28), None, "")])
make("py_db3_850.dbf", "nom C(20); val N(6,1); d D; note M", "db3", "cp850",
     [("Ærøskøbing", 1.5, D(1961, 7, 14), "été"),
      ("Ångström", -0.5, D(2000, 2, 29), ""),
      ("Çà", 99.9, None, "x" * 511)])
make("py_db3_1251.dbf", "nom C(20); note M", "db3", "cp1251",
     [("Жора", "Привет"), ("Ёлка", ""), ("abc", "текст")])
make("py_db3_1a.dbf", "nom C(10); note M", "db3", "cp1252",
     [("lone", "a\x1ab"), ("next", "second memo"), ("end", "\x1a at the start")])
make("py_clp.dbf", "nom C(300); val N(10,3); d D; ok L; note M", "clp", "cp1252",
     [("a" * 299 + "z", 1.25, D(2023, 1, 1), True, "clipper"),
      ("Zoé", -3.5, None, False, ""),
      ("court", 0, D(1800, 6, 15), None, long_memo)])
make("py_fp.dbf", "nom C(30); val N(8,2); f F(10,3); d D; ok L; note M", "fp", "cp1252",
     [("Hélène", 3.14, 2.5, D(2023, 11, 5), True, "fox deux"),
      ("Zoé", -12.5, -1.125, None, False, long_memo),
      ("Noël", 0, None, D(1999, 12, 31), None, "")])
make("py_vfp.dbf",
     "nom C(30); val N(8,2) null; i I; y Y; b B; t T null; d D null; ok L null; note M; pic P; gen G",
     "vfp", "cp1252",
     [("Hélène", 3.14, 7, 12.3456, 2.5, datetime.datetime(2023, 11, 5, 8, 15, 30), D(2023, 11, 5), True,
       "visual", b"PNG", b"OLE"),
      ("Zoé", None, -2147483647, -922337203685477, -0.25, datetime.datetime(1899, 12, 28, 6, 0, 0), None, None,
       long_memo, b"", b""),
      ("Noël", -1.5, 0, 0, 1e100, datetime.datetime(1899, 12, 29, 23, 59, 59), D(1899, 12, 30), False, "",
       b"", b"")])

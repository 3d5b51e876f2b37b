#!/usr/bin/python3
"""An independent appender and editor of shared dBase III/IV tables.

It knows nothing of Lipidia's engine: it follows the published sharing
steps with plain POSIX (classic fcntl) locks, as another dBase program on
the same machine would.

  append TABLE [--mode literal|careful] [--count K] [--pause STEP]
               [--jitter MS] [--checksum FIELD] NAME=VALUE...
      K records (default 1). A value containing {i} gets the 0-based index
      of the record. A memo field's value is appended to the .dbt file.
      literal: number from the file size, the first whose lock is free;
               page 0 (waiting), header count + 1, end marker after the
               count, record, unlock.
      careful: as literal, but a free number whose place already holds a
               record is passed over, and the end marker goes only where
               no record lies and no other program holds the lock.
      --pause STEP (number, header or record): before that step of the
               first append, prints "pause STEP N" and waits for the pause
               byte (2^46), which the driving test holds.
      --checksum FIELD: FIELD (N) holds the FNV-1a hash, modulo 10^9, of
               the record's bytes before it (the tests' torn-record check).
  edit TABLE RECNO [--checksum FIELD] NAME=VALUE...
      record lock (no waiting; "Record locked." and exit 2 when held),
      read, change, write, unlock.
  lockf SECONDS FILE...
      an ordinary whole-file lock (lockf, length 0) on each file for
      SECONDS.

Every step prints a line (flushed): "number N", "done N", "locked", ...
"""
import fcntl
import os
import random
import struct
import sys
import time

LOCK_BASE = 0xEFFFFFFE
PAUSE_BYTE = 1 << 46


def say(*words):
    print(*words, flush=True)


class Table:
    def __init__(self, path):
        self.path = path
        self.fd = os.open(path, os.O_RDWR)
        head = os.pread(self.fd, 32, 0)
        self.header_size = struct.unpack_from("<H", head, 8)[0]
        self.record_size = struct.unpack_from("<H", head, 10)[0]
        raw = os.pread(self.fd, self.header_size, 0)
        self.fields = {}
        offset, pos = 1, 32
        while pos + 32 <= self.header_size and raw[pos] != 0x0D:
            name = raw[pos:pos + 11].split(b"\0")[0].decode("ascii")
            kind = chr(raw[pos + 11])
            size = raw[pos + 16] if kind != "C" else raw[pos + 16] | raw[pos + 17] << 8
            self.fields[name] = (kind, offset, size, raw[pos + 17] if kind != "C" else 0)
            offset += size
            pos += 32
        self.memo = None

    # ---- locks: one byte at LOCK_BASE - n; page 0 is the header ----
    def lock(self, n, wait):
        try:
            fcntl.lockf(self.fd, fcntl.LOCK_EX | (0 if wait else fcntl.LOCK_NB), 1, LOCK_BASE - n)
            return True
        except OSError:
            return False

    def unlock(self, n):
        fcntl.lockf(self.fd, fcntl.LOCK_UN, 1, LOCK_BASE - n)

    def locked_by_other(self, n):
        query = struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, 0, LOCK_BASE - n, 1, 0)
        answer = fcntl.fcntl(self.fd, fcntl.F_GETLK, query)
        return struct.unpack("hhxxxxqqixxxx", answer)[0] != fcntl.F_UNLCK

    # ---- places ----
    def place(self, n):
        return self.header_size + (n - 1) * self.record_size

    def size_count(self):
        return max(0, (os.fstat(self.fd).st_size - self.header_size) // self.record_size)

    def holds_record(self, n):
        flag = os.pread(self.fd, 1, self.place(n))
        return flag in (b" ", b"*")

    # ---- values ----
    def blank(self):
        return bytearray(b" " * self.record_size)

    def put(self, record, name, value):
        kind, offset, size, decimals = self.fields[name.upper()]
        if kind == "M":
            block = self.write_memo(value.encode("latin-1"))
            text = str(block).rjust(size)
        elif kind == "N":
            text = ("%.*f" % (decimals, float(value))).rjust(size)
        else:
            text = value.ljust(size)
        data = text.encode("latin-1")[:size]
        record[offset:offset + size] = data

    # ---- memo (dBase IV .dbt: next free block at 0, block length at 20) ----
    def write_memo(self, data):
        if self.memo is None:
            base = os.path.splitext(self.path)[0]
            name = base + (".DBT" if self.path.endswith(".DBF") else ".dbt")
            self.memo = os.open(name, os.O_RDWR)
            self.block = struct.unpack_from("<H", os.pread(self.memo, 22, 0), 20)[0] or 512
        image = b"\xff\xff\x08\x00" + struct.pack("<I", len(data) + 8) + data
        blocks = (len(image) + self.block - 1) // self.block
        image += b" " * (blocks * self.block - len(image))
        fcntl.lockf(self.memo, fcntl.LOCK_EX, self.block, 0)  # memo header block, waiting
        first = struct.unpack("<I", os.pread(self.memo, 4, 0))[0]
        os.pwrite(self.memo, image, first * self.block)
        os.pwrite(self.memo, struct.pack("<I", first + blocks), 0)
        fcntl.lockf(self.memo, fcntl.LOCK_UN, self.block, 0)
        return first


def pause(table, step, n, wanted):
    if step != wanted:
        return
    say("pause", step, n)
    fcntl.lockf(table.fd, fcntl.LOCK_EX, 1, PAUSE_BYTE)
    fcntl.lockf(table.fd, fcntl.LOCK_UN, 1, PAUSE_BYTE)


def checksum(table, record, field):
    offset = table.fields[field][1]
    h = 2166136261
    for b in record[:offset]:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    table.put(record, field, str(h % 1000000000))


def append(table, values, careful, wanted_pause, check_field):
    record = table.blank()
    for name, value in values:
        table.put(record, name, value)
    if check_field:
        checksum(table, record, check_field)
    n = table.size_count() + 1
    while True:
        if table.lock(n, False):
            if not careful or n > table.size_count() or not table.holds_record(n):
                break
            table.unlock(n)
        n += 1
    say("number", n)
    pause(table, "header", n, wanted_pause)
    table.lock(0, True)
    header = bytearray(os.pread(table.fd, 32, 0))
    count = struct.unpack_from("<I", header, 4)[0] + 1
    today = time.localtime()
    header[1:4] = bytes([today.tm_year - 1900, today.tm_mon, today.tm_mday])
    struct.pack_into("<I", header, 4, count)
    os.pwrite(table.fd, bytes(header), 0)
    marker_at = table.header_size + count * table.record_size
    if not careful:
        os.pwrite(table.fd, b"\x1a", marker_at)
    elif count + 1 != n and not table.locked_by_other(count + 1) and not table.holds_record(count + 1):
        os.pwrite(table.fd, b"\x1a", marker_at)
    table.unlock(0)
    pause(table, "record", n, wanted_pause)
    os.pwrite(table.fd, bytes(record), table.place(n))
    table.unlock(n)
    say("done", n)


def edit(table, n, values, check_field):
    if not table.lock(n, False):
        say("Record locked.")
        return 2
    record = bytearray(os.pread(table.fd, table.record_size, table.place(n)))
    for name, value in values:
        table.put(record, name, value)
    if check_field:
        checksum(table, record, check_field)
    os.pwrite(table.fd, bytes(record), table.place(n))
    table.unlock(n)
    say("edited", n)
    return 0


def parse_values(words):
    return [tuple(w.split("=", 1)) for w in words]


def main(argv):
    command = argv[1]
    if command == "lockf":
        # Every file given, each from offset 0 to the end of all offsets.
        fds = [os.open(path, os.O_RDWR) for path in argv[3:]]
        for fd in fds:
            fcntl.lockf(fd, fcntl.LOCK_EX)
        say("locked")
        time.sleep(float(argv[2]))
        for fd in fds:
            fcntl.lockf(fd, fcntl.LOCK_UN)
        say("unlocked")
        return 0
    table = Table(argv[2])
    if command == "edit":
        words, check_field = argv[4:], None
        if words[:1] == ["--checksum"]:
            check_field, words = words[1].upper(), words[2:]
        return edit(table, int(argv[3]), parse_values(words), check_field)
    if command != "append":
        say("unknown command", command)
        return 1
    careful, count, wanted_pause, jitter, check_field, words = False, 1, None, 0, None, []
    args = iter(argv[3:])
    for word in args:
        if word == "--mode":
            careful = next(args) == "careful"
        elif word == "--count":
            count = int(next(args))
        elif word == "--pause":
            wanted_pause = next(args)
        elif word == "--jitter":
            jitter = int(next(args))
        elif word == "--checksum":
            check_field = next(args).upper()
        else:
            words.append(word)
    for i in range(count):
        values = [(name, value.replace("{i}", str(i))) for name, value in parse_values(words)]
        if i == 0:
            pause(table, "number", 0, wanted_pause)
        append(table, values, careful, wanted_pause if i == 0 else None, check_field)
        if jitter:
            time.sleep(random.uniform(0, jitter / 1000.0))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

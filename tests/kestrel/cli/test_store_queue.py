"""kestrel on the store-queue programs of tests/kestrel/asm/ (store_queue*.s).

Usage: test_store_queue.py KESTREL ASM_DIR

A plain run commits most stores without the access family's full path; a run with caches, a
watch, the memory profile or the instruction profile takes other paths. Every run of a program
must write the same block, status and warnings, and the blocks of store_queue.s and
store_queue_dw.s must be the ones their stores make (worked out from the instructions: in one
packet the .D2 store lands after the .D1 store, a load beside a store reads the old word).
"""
import os
import struct
import subprocess
import sys
import tempfile

kestrel, asm_dir = (os.path.abspath(a) for a in sys.argv[1:3])
failures = []

A1, B1, A2, B2 = 0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00
A3, B3 = 0x01234567, 0x76543210


def fail(name, msg):
    failures.append("FAIL %s: %s" % (name, msg))


class Block:
    def __init__(self, size, big):
        self.buf = bytearray(size)
        self.e = ">" if big else "<"

    def put(self, fmt, off, value):
        struct.pack_into(self.e + fmt, self.buf, off, value & {"B": 0xFF, "H": 0xFFFF, "I": 0xFFFFFFFF}[fmt])

    def pair(self, off, even, odd):
        # The odd register's word comes first in big-endian memory.
        self.put("I", off, odd if self.e == ">" else even)
        self.put("I", off + 4, even if self.e == ">" else odd)


def queue_block(big):
    """store_queue.s: its 96 bytes but the register block's word at 88, which is left out."""
    b = Block(96, big)
    b.put("I", 4, B1)                      # .D2 after .D1 to one word, both packet orders
    b.put("I", 8, A2), b.put("B", 9, B1)   # a byte store inside a word store
    b.put("I", 12, A1), b.put("H", 12, B2)
    b.put("I", 0, B2)                      # beside the load, which read B1
    b.put("I", 32, B1)
    b.put("B", 36, A1), b.put("B", 37, A2), b.put("H", 38, B1), b.put("H", 36, A1)
    b.put("I", 68, A1), b.put("I", 64, B2), b.put("I", 76, A2)  # the circular block at 64
    b.put("I", 84, 1)                      # the store that held; the annulled ones left 0
    b.put("I", 92, 1 + 2)                  # the instruction before and after its rewrite
    return bytes(b.buf)


def dw_block(big):
    b = Block(40, big)
    b.pair(0, A2, A3), b.put("B", 1, B2)
    b.pair(8, A2, A3), b.put("B", 11, B1)
    b.pair(16, B2, B3)                     # over the word store beside it
    b.pair(24, B2, B3)
    b.put("I", 32, A3 if big else A2)      # the first word of the pair at the section's end
    return bytes(b.buf)


PROGRAMS = [("store_queue_%s" % c, queue_block, "out") for c in
            ("dzv-a_le", "dzv-a_be", "dzv-b_le", "dzv-f_le", "varzo_le", "lumen_le")]
PROGRAMS += [("store_queue_dw_%s" % c, dw_block, "0x00020000") for c in
             ("dzv-b_le", "dzv-b_be", "dzv-f_le", "varzo_le", "lumen_le")]
PROGRAMS += [("store_queue_na_%s" % c, None, "0x00020000") for c in ("dzv-b_le", "dzv-b_be", "varzo_le")]

CACHES = ["-icache", "16K", "32", "1", "-dcache", "16K", "32", "2", "wa", "-l2cache", "64K", "64", "4"]

with tempfile.TemporaryDirectory() as tmp:
    for name, model, where in PROGRAMS:
        path = os.path.join(asm_dir, name + ".out")
        watch = os.path.join(tmp, name + ".watch")
        with open(watch, "w") as fh:
            fh.write("w %s 4 first\n" % where)
        sets = {"plain": [], "caches": CACHES, "watch": ["-mem_watch", watch],
                "mem_prof": ["-mem_prof", "ref,read,write"], "prof": ["-prof"]}
        # Varzo's data controller takes two non-aligned stores in a cycle as four accesses, one
        # too many: the cache run of that program stops.
        if name == "store_queue_na_varzo_le":
            del sets["caches"]
        results = {}
        for label, opts in sets.items():
            r = subprocess.run([kestrel, "-q", *opts, path], capture_output=True, cwd=tmp, timeout=60)
            results[label] = [r.returncode, r.stdout, r.stderr]
        # The watch's lines come before the block, which the program writes last.
        rc, block, warnings = results["plain"]
        watched = results["watch"]
        head = watched[1][:len(watched[1]) - len(block)]
        if b" in core cycle " not in head:
            fail(name, "the watch printed nothing: %r" % watched[1][:200])
        watched[1] = watched[1][len(head):]
        if rc != 0:
            fail(name, "status %d, stderr %r" % (rc, warnings[:300]))
            continue
        for label, got in results.items():
            if label != "plain" and got[:2] != [rc, block]:
                fail(name, "%s run differs from the plain run: %r" % (label, got[:2]))
            if label != "plain" and got[2] != warnings:
                fail(name, "%s run warns otherwise: %r" % (label, got[2][:300]))
        if model:
            want = model(name.endswith("_be"))
            got = bytes(block[:88]) + b"\0\0\0\0" + bytes(block[92:]) if model is queue_block else block
            if got != want:
                fail(name, "block %s, expected %s" % (got.hex(), want.hex()))

for f in failures:
    print(f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)

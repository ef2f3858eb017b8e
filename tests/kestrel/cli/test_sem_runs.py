"""kestrel on the semantics programs of tests/kestrel/asm/: register dumps, output, notes.

Usage: test_sem_runs.py KESTREL ASM_DIR

Every expected value is worked out from the instructions' definitions, not taken from a run.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

kestrel, asm_dir = sys.argv[1:3]
failures = []


def fail(name, msg):
    failures.append("FAIL %s: %s" % (name, msg))


def run(name, args=()):
    path = os.path.join(asm_dir, name + ".out")
    return subprocess.run([kestrel, *args, path], capture_output=True, text=True, timeout=60)


def dump_regs(out):
    """The -print_regs dump as {"A3": value, ...}; its line count tells the file sizes."""
    regs = {}
    lines = 0
    for line in out.splitlines():
        pairs = re.findall(r"([ABCD])(\d\d) \[([0-9a-f]{8})\]", line)
        if pairs:
            lines += 1
        for f, n, v in pairs:
            regs["%s%d" % (f, int(n))] = int(v, 16)
    return regs, lines


def check_regs(name, want, cells_per_line):
    r = run(name, ["-q", "-print_regs"])
    regs, lines = dump_regs(r.stdout)
    if r.returncode != 0 or lines != 16 or len(regs) != 16 * cells_per_line:
        fail(name, "status %d, %d dump lines, %d registers: %r %r"
             % (r.returncode, lines, len(regs), r.stdout[:300], r.stderr[:300]))
        return
    if "Simulation done" in r.stdout:
        fail(name, "-q printed the completion line")
    for reg, value in want.items():
        mask = 0xFFFFFFFF
        if isinstance(value, tuple):
            value, mask = value
        if regs[reg] & mask != value:
            fail(name, "%s = %08x, expected %08x (mask %08x)" % (reg, regs[reg], value, mask))


# Integer operations: the base set on DZV-A (16 registers a file), then DZV-B's packed forms.
INT_BASE = {
    "A3": 0x7FFFFFFF,   # sadd saturates
    "A5": 0x80000000,   # add wraps
    "A6": 0x80000002,   # 1 - 0x7FFFFFFF
    "A8": 24,           # lmbd of a 1 in 0xF0
    "A9": 23,           # norm of 0xF0
    "A10": 0xFFFFFFFC,  # ext 24, 26
    "A11": 0x3C,        # extu 24, 26
    "A12": 0xFF,        # set bits 0..3
    "A13": 0xC0,        # clr bits 4..5
    "A14": 0xE100,      # mpy 240 * 240
    "A15": 0x3FFF0001,  # mpyh 0x7FFF * 0x7FFF
    "B4": 0,            # cmpgt -5 > 1
    "B5": 1,            # cmpgtu
    "B8": 0x00020000,   # add2: no carry from the low half
    "B9": 0x0001FFFF,   # clr with pos_a > pos_b clears nothing
    "B10": 0xFFFFFFFD,  # shr -5 by 1
    "B11": 0xF,         # shru by 28
    "B12": 1,           # the saturation bit of CSR after the sadd
}
INT_B = dict(INT_BASE, **{
    "A18": 0x00010005, "A19": 0xFFFF0003,   # max2, min2 (halves -1:5 and 1:3)
    "A20": 0xFFFE0002, "A21": 0x00050003,   # sub2, pack2
    "A22": 0xFFFF0001, "A23": 14,           # packh2, dotp2
    "A24": 0xFFFF0500, "A25": 0x08080002,   # swap4, bitc4
    "A26": 0x7FFF0002, "A27": 0xFF000008,   # shru2 by 1, add4
    "B18": 0x7FFF7FFF, "B19": 0x80008000,   # max2, min2 of 0x7FFF8000 and 0x80007FFF
    "B20": 0xFFFFFFFF,                      # add2 wraps each half
})
for order in ("le", "be"):
    check_regs("int_ops_a_dzv-a_" + order, INT_BASE, 2)
    check_regs("int_ops_dzv-b_" + order, INT_B, 4)

# Floating point: results, then FADCR after side B's overflowing addsp. Side A's conversions
# of 3.5 were inexact (bit 7); side B's overflow sets inexact, overflow, infinite result.
FADCR = (0x00E00080, 0x01FF01FF)
FP = {
    "A3": 0x40400000, "A5": 0xBF800000, "A6": 0x40800000, "A8": 0xC0400000,
    "A10": 4, "A11": 3, "A14": 0, "A15": 0x40000000, "B4": 0x7F800000, "B5": FADCR,
}
check_regs("fp_ops_dzv-f_le", FP, 2)
check_regs("fp_ops_lumen_lumen_le", dict(FP, **{
    "A16": 0x40400000, "A17": 0xBF800000, "A18": 0x3F800000,
    "A20": 0, "A21": 0x40000000, "B6": FADCR,
}), 4)

# hello through the runtime, both byte orders; on Varzo through CALLP, whose return address is
# the packet after it: the mvk there sets the status register A4 to 7 before the exit call.
for name in ("hello_world_dzv-a_le", "hello_world_dzv-a_be", "hello_world_dzv-b_le",
             "hello_world_dzv-b_be", "hello_callp_varzo_le", "hello_callp_varzo_be"):
    r = run(name, ["-q", "-print_regs"])
    regs, _ = dump_regs(r.stdout)
    if r.returncode != 0 or not r.stdout.startswith("hello world\nA00 ["):
        fail(name, "status %d, output %r %r" % (r.returncode, r.stdout[:100], r.stderr[:200]))
    elif "callp" in name and regs.get("A4") != 7:
        fail(name, "A4 = %r after the return from write, expected 7" % regs.get("A4"))

# A counted loop with its counter in the delay slots.
for name in ("count_loop_dzv-a_le", "count_loop_dzv-b_be"):
    r = run(name, ["-q"])
    if r.returncode != 0 or r.stdout != "count 9\n":
        fail(name, "status %d, output %r %r" % (r.returncode, r.stdout[:100], r.stderr[:200]))


def ldst_expected(big):
    """The result block of ldst_modes.s, from its source words and its stores."""
    e = ">" if big else "<"
    src = struct.pack(e + "4I", 0x01020304, 0x05060708, 0x090A0B0C, 0x8D8E8F80)
    byte = lambda a: src[a]
    half = lambda a: struct.unpack_from(e + "H", src, a)[0]
    shalf = lambda a: struct.unpack_from(e + "h", src, a)[0] & 0xFFFFFFFF
    sbyte = lambda a: struct.unpack_from("b", src, a)[0] & 0xFFFFFFFF
    word = lambda a: struct.unpack_from(e + "I", src, a)[0]
    buf = bytearray(40)
    for off, fmt, value in ((0, "I", word(4)), (6, "H", half(4)), (8, "B", byte(7)), (9, "B", byte(7)),
                            (10, "H", half(2)), (12, "I", sbyte(15)), (16, "I", word(12)),
                            (20, "I", shalf(4)), (24, "I", 2), (31, "B", 0x5A), (32, "H", 0x5A),
                            (27, "B", 0x5A)):
        struct.pack_into(e + fmt, buf, off, value)
    return bytes(buf)


# Loads and stores of every width in every addressing mode loop_ldst.s leaves out.
for name in ("ldst_modes_dzv-a_le", "ldst_modes_dzv-a_be", "ldst_modes_dzv-b_le"):
    path = os.path.join(asm_dir, name + ".out")
    r = subprocess.run([kestrel, "-q", path], capture_output=True, timeout=60)
    want = ldst_expected(name.endswith("_be"))
    if r.returncode != 0 or r.stdout != want:
        fail(name, "status %d, got %s, expected %s" % (r.returncode, r.stdout.hex(), want.hex()))


def symbol(name, sym):
    """A symbol's address from the program's listing."""
    with open(os.path.join(asm_dir, name + ".lst")) as fh:
        m = re.search(r"^symbol %s 0x([0-9a-f]{8})$" % re.escape(sym), fh.read(), re.M)
    return int(m.group(1), 16)


# Varzo: PWRD 26 is PD2, a normal end with its note (at the MVC's address) and status 0.
name = "pd2_csr_varzo_le"
r = run(name)
note = "Note (PC = %08x):\n  Entering power-down mode PD2.\n  Simulator terminating.\n" % symbol(name, "pd2")
if r.returncode != 0 or note not in r.stderr or "Simulation done:" not in r.stdout:
    fail(name, "status %d, output %r %r" % (r.returncode, r.stdout[-200:], r.stderr[:300]))
r = run(name, ["-q"])
if r.returncode != 0 or "power-down" in r.stderr:
    fail(name + " -q", "status %d, stderr %r" % (r.returncode, r.stderr[:300]))

# -mem_watch: each store to the watched word prints its value, the PC after the store's packet
# and the core cycle it ran in (counted from 0, one a packet or NOP cycle); the byte store
# outside the watched range prints nothing.
with tempfile.TemporaryDirectory() as tmp:
    watch = os.path.join(tmp, "watch")
    with open(watch, "w") as fh:
        fh.write("cell cell 4 0x%08x\n")
    for name in ("mem_watch_dzv-a_le", "mem_watch_dzv-b_le"):
        r = run(name, ["-q", "-mem_watch", watch])
        want = "".join("cell            0x%08x at PC %08x in core cycle %d\n" % (v, symbol(name, at), c)
                       for v, at, c in ((42, "after1", 6), (43, "after2", 10)))
        if r.returncode != 0 or r.stdout != want:
            fail(name, "status %d, output %r, expected %r %r" % (r.returncode, r.stdout, want, r.stderr[:200]))

for f in failures:
    print(f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)

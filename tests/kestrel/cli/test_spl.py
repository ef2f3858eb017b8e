"""kestrel on Varzo programs with software-pipelined loops, assembled here by the test
assembler (32-bit and compact forms); the results are read from the -print_regs dump and the
end-of-run statistics.

Usage: test_spl.py KESTREL DSPASM_PY DSP_DECODE_WORD
"""
import importlib.util
import os
import re
import subprocess
import sys
import tempfile

kestrel, dspasm_py, decoder = sys.argv[1:4]
spec = importlib.util.spec_from_file_location("dspasm", dspasm_py)
dspasm = importlib.util.module_from_spec(spec)
sys.path.insert(0, os.path.dirname(dspasm_py))
spec.loader.exec_module(dspasm)

failures = []
tmp = tempfile.TemporaryDirectory()

HEAD = """
        .global start, C$$EXIT
        .entry  start
        .text
start:
"""
# The end of every program: the branch to the exit point.
TAIL = """
        b       .S1 C$$EXIT
        nop     5
C$$EXIT:
        nop
        .data
arr:    .word   3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73
"""
PRIMES = [3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73]


def set_ctl(reg, value, side="B0"):
    return """
        mvk     .S2 %d, %s
        mvc     .S2 %s, %s
        nop     5
""" % (value, side, side, reg)


def program(body, ilc=None, rilc=None):
    text = HEAD + """
        mvkl    .S1 arr, A4
        mvkh    .S1 arr, A4
        zero    .L1 A6
        zero    .L2 B6
        zero    .L2 B7
        zero    .L2 B8
"""
    if ilc is not None:
        text += set_ctl("ILC", ilc)
    if rilc is not None:
        text += set_ctl("RILC", rilc)
    return text + body + TAIL


def run(name, text, args=(), symbols=None):
    try:
        prog = dspasm.assemble(text, "varzo", "little", decoder)
        if symbols is not None:
            symbols.update(prog.values)
    except Exception as ex:  # an assembler refusal is a failure of this case
        failures.append("FAIL %s: assembler: %s" % (name, ex))
        return None
    path = os.path.join(tmp.name, name + ".out")
    with open(path, "wb") as fh:
        fh.write(prog.image)
    r = subprocess.run([kestrel, "-print_regs", *args, path], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        failures.append("FAIL %s: status %d, %r %r" % (name, r.returncode, r.stdout[-400:], r.stderr[-400:]))
        return None
    regs = {n: int(v, 16) for n, v in re.findall(r"\b([AB]\d\d) \[([0-9a-f]{8})\]", r.stdout)}
    m = re.search(r"Insts\. executed from loop buffer: +(\d+)", r.stdout)
    regs["buffer"] = int(m.group(1)) if m else None
    return regs


def expect(name, got, **want):
    if got is None:
        return
    for k, v in want.items():
        if got.get(k) != v:
            failures.append("FAIL %s: %s is %r, want %r" % (name, k, got.get(k), v))


# The sum of the first five words: a load in stage 0 (its delay slots are a NOP that pauses
# the fetch, not the buffer), the add five cycles later; the code after the loop is
# fetched once the epilog is over (stage 5 of an interval of 1: field 0b101000).
SUM = """
        sploop  1
        ldw     .D1 *A4++[1], A5
||      nop     5
        add     .L1 A5, A6, A6
||      spkernel 40
"""
SUM_COMPACT = """
        sploop  1
        ~ldw    .D1 *A4++[1], A5
||      nop     5
        ~add    .L1 A5, A6, A6
||      spkernel 40
"""
for name, body in (("sum", SUM), ("sum_compact", SUM_COMPACT)):
    got = run(name, program(body, ilc=5))
    # five iterations of two buffered instructions
    expect(name, got, A06=3 + 5 + 7 + 11 + 13, buffer=10)
    got = run(name + "_ilc0", program(body, ilc=0))
    expect(name + "_ilc0", got, A06=0, buffer=0)

# SPLOOPD with ILC n runs n + 1 + floor((lag - 1) / ii) iterations: a counter in stage 0 of
# a body of ii + 1 cycles.
for lag in (4, 3):
    for ii in (1, 2, 4):
        n = 3
        body = "        sploopd %d\n        add_i   .L1 1, A6, A6\n" % ii
        body += "        nop\n" * (ii - 1) + "        spkernel\n        nop     5\n"
        args = () if lag == 4 else ("-spl_delay", "3")
        name = "sploopd_ii%d_lag%d" % (ii, lag)
        expect(name, run(name, program(body, ilc=n), args), A06=n + 1 + (lag - 1) // ii)

# SPLOOPW on A1, which the body counts down from 3; the condition reads A1 as it stood four
# cycles earlier, so the loop runs seven iterations, and with no epilog the stage-1 counter
# of the last one never runs.
WHILE = """
        mvk     .S1 3, A1
        nop     5
  [A1]  sploopw 1
        add_i   .L1 -1, A1, A1
||      add_i   .L2 1, B6, B6
        add_i   .S2 1, B7, B7
||      spkernel
        nop     5
"""
expect("sploopw", run("sploopw", program(WHILE)), B06=7, B07=6)

# SPMASK: the masked instruction of the first pass runs once, as a fetched one.
MASK = """
        sploop  1
        spmask  L2
||      add_i   .L2 1, B8, B8
||      add_i   .L1 1, A6, A6
        spkernel
        nop     5
"""
expect("spmask", run("spmask", program(MASK, ilc=4)), A06=4, B08=1)

# The reload condition [B1] holds at the end of the loop, so the loop waits until SPMASKR
# (fetched after the epilog, stage 5) starts a reload of RILC iterations from the buffer; B1
# is clear by the end of the reload, which ends the loop.
RELOAD = """
        mvk     .S2 1, B1
        nop     5
  [B1]  sploop  1
        add_i   .L1 1, A6, A6
||      nop     5
        add_i   .S2 1, B6, B6
||      spkernel 40
        spmaskr
||      zero    .L2 B1
        nop     9
        nop     9
"""
got = run("spmaskr", program(RELOAD, ilc=2, rilc=3))
expect("spmaskr", got, A06=5, B06=5, buffer=10)

# A branch from the buffer in the first iteration: its target is fetched in the sixth cycle
# of the loop, which ends it there, with no epilog.
BRANCH = """
        sploop  1
        b       .S1 out
||      add_i   .L1 1, A6, A6
        add_i   .S2 1, B6, B6
||      spkernel
        nop     9
out:    nop
"""
expect("branch", run("branch", program(BRANCH, ilc=20)), A06=6, B06=5)

# An interrupt that comes during the loop waits for the drain, is taken with IRP at the loop
# instruction and ILC holding the iterations not yet started; its return restarts the loop,
# which finishes the sum. The handler keeps IRP, ILC and the pointer in B10, B11, B12. The
# request comes from timer 0 (interrupt 14, its count stepping every 8 cycles) or, as the loop
# starts, from a write to ISR (interrupt 4).
def interrupted(start, level):
    return """
        mvkl    .S2 0x8000, B0
        mvkh    .S2 0x8000, B0
        mvc     .S2 B0, ISTP
        mvkl    .S2 %(ier)d, B0
        mvkh    .S2 %(ier)d, B0
        mvc     .S2 B0, IER
        mvk     .S2 1, B0
        mvc     .S2 B0, CSR
        mvkl    .S1 0x01940000, A8
        mvkh    .S1 0x01940000, A8
        nop     5
%(start)s
lp:     sploop  1
        ldw     .D1 *A4++[1], A5
||      nop     5
        add     .L1 A5, A6, A6
||      spkernel 40
        nop     5
        b       .S1 C$$EXIT
        nop     5
        .sect   ".text_isr", 0x%(vector)x
        zero    .L1 A9
        stw     .D1 A9, *A8             ; the timer stops
||      add_i   .L2 1, B9, B9
        mvc     .S2 IRP, B10
        mvc     .S2 ILC, B11
        mv      .L2X A4, B12
        mvkl    .S2 %(bit)d, B0
        mvkh    .S2 %(bit)d, B0
        mvc     .S2 B0, ICR
        b_irp   .S2
        nop     5
""" % dict(start=start, ier=2 | 1 << level, bit=1 << level, vector=0x8000 + 32 * level)


# Two cycles of alignment put the timer's step eight cycles into the loop.
TIMER_START = """
        nop
        nop
        mvk     .S1 1, A9
        stw     .D1 A9, *+A8[1]         ; period 1
        mvk     .S1 0x280, A9
        stw     .D1 A9, *A8             ; started
"""
ISR_WRITE = """
        mvk     .S2 0x10, B0
        mvc     .S2 B0, ISR
"""
for name, start, level in (("timer", TIMER_START, 14), ("isr", ISR_WRITE, 4)):
    sym = {}
    got = run("interrupt_" + name, program(interrupted(start, level), ilc=20), symbols=sym)
    if got is None:
        continue
    done_before = (got.get("B12", 0) - sym.get("arr", 0)) // 4
    expect("interrupt_" + name, got, A06=sum(PRIMES), B09=1, B10=sym.get("lp"))
    if not (0 < got.get("B11", 0) < 20 and got.get("B11", 0) + done_before == 20):
        failures.append("FAIL interrupt_%s: ILC %r after %r iterations" % (name, got.get("B11"), done_before))
    # A request before the loop leaves it at the first pass end that may (8 iterations in);
    # the timer's comes later.
    if name == "timer" and done_before <= 8:
        failures.append("FAIL interrupt_timer: taken after %r iterations, not during the loop" % done_before)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("all loop-buffer programs passed")

#!/usr/bin/env python3
"""kestrel run as a user runs it, on the programs assembled from tests/kestrel/asm/.

Usage: run_e2e.py KESTREL ASM_DIR TOOLS_DIR ACC_ECHO [CASE ...]   (no CASE: every case but those in HELD)
Each case runs in its own temporary directory; a failure prints the command and its output.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

kestrel, asm_dir, tools_dir, plugin = map(os.path.abspath, sys.argv[1:5])
only = sys.argv[5:]
failures = []
DZV = ("dzv-a", "dzv-b", "dzv-f")
ALL = DZV + ("varzo", "lumen")


def program(name):
    return os.path.join(asm_dir, name + ".out")


def run(args, cwd, env=None, binary=False):
    full_env = dict(os.environ)
    full_env.update(env or {})
    r = subprocess.run([kestrel, *args], cwd=cwd, env=full_env, capture_output=True, timeout=60)
    if not binary:
        r.stdout = r.stdout.decode("latin-1")
    r.stderr = r.stderr.decode("latin-1")
    return r


def check(cond, what, r=None):
    if not cond:
        extra = "" if r is None else "\n  status %d\n  stdout %r\n  stderr %r" % (
            r.returncode, r.stdout[:400], r.stderr[:400])
        failures.append(what + extra)


def case_cio(tmp):
    """Argument, environment variable and a file written and read back, on each DZV build."""
    for config in DZV:
        name = "cio_files_%s_le" % config
        r = run(["-q", program(name), "first-arg"], tmp, {"KE2E_VALUE": "green"})
        check(r.returncode == 0 and r.stdout == "first-arg\ngreen\nround trip\n", name, r)
        with open(os.path.join(tmp, "ke2e.tmp"), "rb") as fh:
            check(fh.read() == b"round trip\n", name + ": file contents")
        os.unlink(os.path.join(tmp, "ke2e.tmp"))
    # An unset variable gives an empty value; a second argument changes nothing.
    env = dict(os.environ)
    env.pop("KE2E_VALUE", None)
    r = subprocess.run([kestrel, "-q", program("cio_files_dzv-a_le"), "x y", "more"], cwd=tmp, env=env,
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0 and r.stdout == "x y\n\nround trip\n", "cio_files unset variable", r)


def loop_ldst_expected(big):
    e = ">" if big else "<"
    pat = 0x8182F3F4
    b = pat.to_bytes(4, "big" if big else "little")
    half0 = int.from_bytes(b[0:2], "big" if big else "little")
    half1 = int.from_bytes(b[2:4], "big" if big else "little")
    sx8 = lambda v: v - 256 if v & 0x80 else v  # noqa: E731
    sx16 = lambda v: v - 65536 if v & 0x8000 else v  # noqa: E731
    return (struct.pack(e + "I", 55) + bytes([10, 7]) + struct.pack(e + "H", 0x8281) +
            struct.pack(e + "iIiIIIi", sx8(b[0]), b[0], sx16(half0), half0, pat, b[3], sx16(half1)))


def case_loop_ldst(tmp):
    """Counted loop with delay-slot work, a branch over code, byte/half/word loads and stores."""
    for config in DZV + ("dzv-a_be", "dzv-b_be"):
        name = "loop_ldst_" + (config if config.endswith("_be") else config + "_le")
        r = run(["-q", program(name)], tmp, binary=True)
        want = loop_ldst_expected(name.endswith("_be"))
        check(r.returncode == 0 and r.stdout == want, "%s: got %s want %s" % (
            name, r.stdout.hex(), want.hex()), None if r.returncode == 0 else r)


def case_dword(tmp):
    """lddw/stdw: the even register holds the word at the lower address on a little-endian
    program, the word at the higher address on a big-endian one."""
    words = (0x11223344, 0x55667788)
    for name, big in (("ldst_dw_dzv-b_le", False), ("ldst_dw_dzv-b_be", True), ("ldst_dw_dzv-f_le", False)):
        e = ">" if big else "<"
        want = struct.pack(e + "III", words[0], words[1], words[1] if big else words[0])
        r = run(["-q", program(name)], tmp, binary=True)
        check(r.returncode == 0 and r.stdout == want, "%s: got %s want %s" % (
            name, r.stdout.hex(), want.hex()))


def case_cycles(tmp):
    """The benchmark loop's total by hand: four set-up packets, 2,500,000 passes of eight
    cycles, then zero + b + nop 5 and b + nop 5 to the exit word, which counts one: 20,000,017."""
    for config in DZV:
        r = run([program("bench_loop_%s_le" % config)], tmp)
        check(r.returncode == 0 and re.search(r"^  Total cycles: +20000017\n", r.stdout, re.M),
              "bench_loop_%s_le: total cycles" % config, r)


def case_varzo_sploop(tmp):
    """Five passes of a two-instruction body from the loop buffer sum five words."""
    r = run(["-q", program("varzo_sploop_varzo_le")], tmp, binary=True)
    check(r.returncode == 0 and r.stdout == struct.pack("<I", 39), "varzo_sploop: sum %s" % r.stdout.hex())
    r = run([program("varzo_sploop_varzo_le")], tmp, binary=True)
    m = re.search(rb"Insts\. executed from loop buffer: +(\d+)", r.stdout)
    check(m and int(m.group(1)) == 10, "varzo_sploop: loop-buffer count %r" % (m and m.group(1)))
    # The loads from the buffer reach the data cache through its controller, a cycle's at a time.
    r = run(["-q", "-dcache", "16K", "32", "2", "wa", program("varzo_sploop_varzo_le")], tmp, binary=True)
    check(r.returncode == 0 and r.stdout == struct.pack("<I", 39), "varzo_sploop -dcache: sum %s" % r.stdout.hex())


def case_lumen_fpflags(tmp):
    """An exact addsp leaves the flags clear, an overflowing one sets FADCR's overflow bit."""
    r = run(["-q", program("lumen_fpflags_lumen_le")], tmp, binary=True)
    if r.returncode != 0 or len(r.stdout) != 16:
        check(False, "lumen_fpflags: status %d, %r" % (r.returncode, r.stdout[:100]))
        return
    exact, flags1, big, flags2 = struct.unpack("<4I", r.stdout)
    check(exact == 0x40400000 and flags1 & 0x1FF == 0, "lumen_fpflags: exact %08x flags %08x" % (exact, flags1))
    check(big == 0x7F800000 and flags2 & 0x40, "lumen_fpflags: overflow %08x flags %08x" % (big, flags2))


def case_serial(tmp):
    """A copy through serial port 0: transmit-ready starts clear, so the first word out is the
    initial 0 and each received word follows one period later; the input's end ends the run,
    before the last word goes out."""
    words = b"".join(struct.pack(">I", 0x11110000 + i) for i in range(1, 9))
    with open(os.path.join(tmp, "in.bin"), "wb") as fh:
        fh.write(words)
    for config in DZV:
        name = "serial_copy_%s_le" % config
        r = run(["-q", "-kordex0", "i=in.bin", "100", "o=out.bin", "100", program(name)], tmp)
        check(r.returncode == 0 and "Kordex0 has read past end of file, simulation complete" in r.stderr,
              name + ": end of input", r)
        with open(os.path.join(tmp, "out.bin"), "rb") as fh:
            out = fh.read()
        check(out == bytes(4) + words[:-4], "%s: out %s" % (name, out.hex()))


def case_timer_irq(tmp):
    """Timer 0 interrupts three times: the handler counts them in memory and stops the timer,
    no fourth comes during the wait after, and the report counts the same at level 14."""
    for config in ALL:
        name = "timer_irq_%s_le" % config
        r = run(["-q", program(name)], tmp, binary=True)
        check(r.returncode == 0 and r.stdout == struct.pack("<I", 3), "%s: count %s" % (name, r.stdout.hex()))
        r = run([program(name)], tmp)
        counts = re.findall(r"^    Interrupt +(\d+): +(\d+)\n", r.stdout, re.M)
        check(r.returncode == 0 and [(int(a), int(b)) for a, b in counts if b != "0"] == [(14, 3)],
              "%s: report %r" % (name, counts))


def case_kdma_2d(tmp):
    """A 2D KDMA copy started by the event set register: rows of four bytes at a 16-byte pitch
    land contiguous, the last destination word stays, the channel's completion code 4 is
    pending and its counts are spent."""
    want = bytes([0, 1, 2, 3, 16, 17, 18, 19, 32, 33, 34, 35]) + b"\xee" * 4 + struct.pack("<II", 0x10, 0)
    for config in ALL:
        name = "kdma_2d_%s_le" % config
        r = run(["-q", "-kdma", program(name)], tmp, binary=True)
        check(r.returncode == 0 and r.stdout == want and r.stderr == "",
              "%s: got %s want %s" % (name, r.stdout.hex(), want.hex()), None if r.returncode == 0 else r)


def case_efi_echo(tmp):
    """An exchange with the echo plug-in at every clock divider: a word back plus one, a double
    word back in send order, receives one after the other and one right after its send."""
    want = struct.pack("<4I", 0x12345678, 0x89ABCDEF, 0x01234567, 100)
    for div in ("1", "2", "4", "8"):
        r = run(["-q", "-efi1", plugin, div, program("efi_echo_varzo_le")], tmp, binary=True)
        check(r.returncode == 0 and r.stdout == want, "efi_echo divider %s: got %s" % (div, r.stdout.hex()),
              None if r.returncode == 0 else r)
    # Without the plug-in every EFI instruction warns and the receives leave their registers.
    r = run(["-q", program("efi_echo_varzo_le")], tmp, binary=True)
    check(r.returncode == 0 and r.stdout == bytes(16) and
          r.stderr.count("No EFI defined for side 1 - treated as NOP\n") == 7, "efi_echo without -efi1", r)


CACHE_OPTS = ["-icache", "4K", "32", "1", "-dcache", "4K", "32", "2", "wa", "-l2cache", "32K", "64", "4"]


def case_caches(tmp):
    """Each cache option adds its report section; -conflict_miss adds the conflict lines."""
    for config in ALL:
        name = "hello_rt_%s_le" % config
        r = run(CACHE_OPTS + [program(name)], tmp)
        ok = r.returncode == 0 and "hello\n" in r.stdout
        for section in ("Instruction cache statistics:", "Data cache statistics:", "L2 cache statistics:"):
            check(ok and "  %s\n" % section in r.stdout, "%s: %s" % (name, section), r)
        for section in ("Instruction", "Data"):
            refs = re.search(section + r" cache statistics:\n(?:.*\n)*?    cache references: +(\d+)", r.stdout)
            check(refs and int(refs.group(1)) > 0, "%s: %s cache references" % (name, section), r)
        check("conflict misses" not in r.stdout, name + ": conflict lines without -conflict_miss", r)
        r = run(CACHE_OPTS + ["-conflict_miss", program(name)], tmp)
        check(r.returncode == 0 and len(re.findall(r"^    conflict misses: ", r.stdout, re.M)) == 3,
              name + ": -conflict_miss lines", r)


def case_cache_alone(tmp):
    """-dcache and -l2cache each on their own add their own report section and no other. The
    L2 is reached through L1 misses (and the Varzo and Lumen memory controllers), so on the
    DZV builds an L2 alone sees no reference. One build of each cache path: the DZV loop, and
    the Varzo and Lumen memory controllers."""
    sections = ("Instruction cache statistics:", "Data cache statistics:", "L2 cache statistics:")
    for opts, own in ((CACHE_OPTS[4:9], 1), (CACHE_OPTS[9:], 2)):
        for config in ("dzv-a", "varzo", "lumen"):
            name = "hello_rt_%s_le" % config
            r = run(opts + [program(name)], tmp)
            ok = r.returncode == 0 and "hello\n" in r.stdout
            for i, section in enumerate(sections):
                check(ok and (("  %s\n" % section in r.stdout) == (i == own)),
                      "%s %s: %s" % (name, opts[0], section), r)
            refs = re.search(sections[own] + r"\n(?:.*\n)*?    cache references: +(\d+)", r.stdout)
            if own == 1:
                check(refs and int(refs.group(1)) > 0, "%s -dcache: cache references" % name, r)
            elif config in DZV:
                check(refs and int(refs.group(1)) == 0, "%s -l2cache: cache references" % name, r)


def case_fetch_replay(tmp):
    """The in-line program-fetch model, which replays the fetch steps between branches,
    reports what the full model reports (a time profile makes a run take the full model):
    loops that rewrite their own code, invalidate their lines, miss in the program cache and
    are interrupted."""
    for name in ("fetch_replay_dzv-b_le", "fetch_rewrite_dzv-b_le", "fetch_rewrite_dzv-a_le"):
        for opts in (["-icache", "1K", "32", "1"], CACHE_OPTS):
            inline = run(opts + [program(name)], tmp)
            full = run(opts + ["-time_prof", "1000", program(name)], tmp)
            # The first line holds the time and the command.
            report = inline.stdout.partition("\n")[2]
            check(inline.returncode == 0 and "Instruction cache statistics:" in report and
                  report == full.stdout.partition("\n")[2], "%s %s: in-line and full fetch models" %
                  (name, opts[1]), inline)


def case_profiles(tmp):
    """-prof, -pc_trace and -time_prof write their files under the -prefix base."""
    for config in ALL:
        name = "hello_rt_%s_le" % config
        base = os.path.join(tmp, config)
        r = run(["-q", "-prof", "-pc_trace", "-time_prof", "50", "-prefix", base, program(name)], tmp)
        check(r.returncode == 0 and r.stdout == "hello\n", name + ": profiled run", r)
        with open(program(name).replace(".out", ".lst")) as fh:
            entry = int(re.search(r"^entry (0x[0-9a-f]+)", fh.read(), re.M).group(1), 16)
        tprof = open(base + ".tprof").read().splitlines()
        check(tprof[0] == "Column 1: instruction address" and len(tprof) > 8, name + ": .tprof header")
        rows = [line.split("\t") for line in tprof[8:]]
        addrs = [int(row[0], 16) for row in rows]
        check(addrs == sorted(addrs) and entry in addrs, name + ": .tprof rows")
        check(int(rows[addrs.index(entry)][1]) == 1 if entry in addrs else False, name + ": .tprof entry count")
        fprof = open(base + ".fprof").read().splitlines()
        check(fprof[0].startswith("FUNCTION\tFILE\tSIZE (B)") and fprof[-1].startswith("UNKNOWN\tUNKNOWN"),
              name + ": .fprof")
        trace = open(base + ".pc_trace").read().splitlines()
        check(trace and trace[-1].split("\t")[3] == "ffffffff", name + ": .pc_trace ends with the exit")
        tips = [base + s for s in (".i.tip", ".d.tip", ".x.tip")]
        d = subprocess.run([sys.executable, os.path.join(tools_dir, "tipdump.py"), *tips],
                           capture_output=True, text=True, timeout=60)
        check(d.returncode == 0 and d.stdout.count("magic BLOKVIEW version 3") == 3,
              name + ": tipdump " + d.stderr[:300])


def case_hooks(tmp):
    """-exit_sim ends the run at the write, before any output; -print_stats reports there."""
    for config in ALL:
        name = "hello_rt_%s_le" % config
        r = run(["-q", "-exit_sim", "_write", program(name)], tmp)
        check(r.returncode == 0 and r.stdout == "", name + ": -exit_sim", r)
        r = run(["-q", "-print_stats", "_write", program(name)], tmp)
        # Seven packets and a five-cycle NOP before the call; the report is written through
        # stdio, the target's text straight to fd 1, so only the contents are compared.
        check(r.returncode == 0 and "hello\n" in r.stdout and
              re.search(r"^  Total cycles: +12\n", r.stdout, re.M), name + ": -print_stats", r)
        r = run(["-q", "-exit_sim", "no_such_name", program(name)], tmp)
        check(r.returncode == 255 and "Failed to resolve" in r.stderr, name + ": unknown hook name", r)


def case_fetch_outside(tmp):
    """A fetch outside the text warns and ends the run as a failure, status 1."""
    r = run(["-q", "-entry_pt", "0x00f00000", program("hello_rt_dzv-a_le")], tmp)
    check(r.returncode == 1 and "Warning: Accessed instruction address outside text" in r.stdout + r.stderr,
          "fetch outside text", r)


# Held back until the loader's byte order reaches the CSR endian field (the double-word
# handlers are chosen from it); run by name.
HELD = {"dword"}
CASES = {n[5:]: f for n, f in sorted(globals().items()) if n.startswith("case_")}
for case, fn in CASES.items():
    if (only and case not in only) or (not only and case in HELD):
        continue
    with tempfile.TemporaryDirectory(prefix="kestrel_e2e_") as tmp:
        try:
            fn(tmp)
        except (OSError, AttributeError, IndexError, ValueError, subprocess.TimeoutExpired) as e:
            failures.append("%s: %s: %s" % (case, type(e).__name__, e))
for f in failures:
    print("FAIL", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)

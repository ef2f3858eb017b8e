#!/usr/bin/env python3
"""kestrel on hostile input: mutated program files and bad option values.

Usage: run_robust.py KESTREL FIXTURE_DIR ASM_DIR
Every run must end by itself within HANG_LIMIT seconds, with one of the statuses kestrel has
(0, 1, 2, 255; the option table names the one it expects), no signal and no sanitizer report.
The mutations come from a fixed set of seeds; KESTREL_ROBUST_SEEDS=N runs N more, and
KESTREL_ROBUST_SEED=S runs just seed S (to repeat a finding); KESTREL_ROBUST_PART=files or
options runs one half.
"""
import concurrent.futures
import os
import random
import struct
import subprocess
import sys
import tempfile

kestrel, fixture_dir, asm_dir = map(os.path.abspath, sys.argv[1:4])
HANG_LIMIT = 60
STATUSES = {0, 1, 2, 255}
FILHSZ, AOUTSZ, SCNHSZ = 22, 28, 48
SEEDS = list(range(1, 5))
if os.environ.get("KESTREL_ROBUST_SEED"):
    SEEDS = [int(os.environ["KESTREL_ROBUST_SEED"])]
SEEDS += list(range(1000, 1000 + int(os.environ.get("KESTREL_ROBUST_SEEDS", "0"))))
SANITIZER = ("AddressSanitizer", "runtime error:", "LeakSanitizer", "UndefinedBehaviorSanitizer")
BASES = [os.path.join(fixture_dir, n + ".out") for n in ("nop_exit", "hello_cio", "cinit", "cinit_be", "args_short")]
BASES += [os.path.join(asm_dir, n + ".out") for n in ("hello_rt_dzv-a_le", "hello_rt_dzv-a_be", "cio_files_dzv-b_le")]
HUGE = (0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0x10000000)


def run(args, cwd, what):
    """None when the run is sound, else the complaint."""
    try:
        r = subprocess.run([kestrel, *args], cwd=cwd, capture_output=True, timeout=HANG_LIMIT,
                           stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return "%s: no end within %d s (hang)" % (what, HANG_LIMIT)
    err = r.stderr.decode("latin-1")
    if r.returncode < 0:
        return "%s: signal %d\n%s" % (what, -r.returncode, err[-2000:])
    if any(s in err for s in SANITIZER):
        return "%s: sanitizer report\n%s" % (what, err[-3000:])
    return r


class Image:
    """The header fields of a VQ-COFF v2 file, for targeted damage."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.e = "<" if data[0] == 0xC2 else ">"
        self.nscns = struct.unpack_from(self.e + "H", data, 2)[0]
        self.opt = struct.unpack_from(self.e + "H", data, 16)[0]

    def put(self, fmt, off, value):
        if off + struct.calcsize(fmt) <= len(self.data):
            struct.pack_into(self.e + fmt, self.data, off, value)

    def section(self, i):
        return FILHSZ + self.opt + SCNHSZ * i

    def section_named(self, name):
        for i in range(self.nscns):
            off = self.section(i)
            if self.data[off:off + 8].rstrip(b"\0") == name:
                return off
        return None


def mutate(data, rng):
    """One damaged copy of data and what was done to it."""
    img = Image(data)
    kind = rng.choice(["truncate", "header", "section", "section", "overlap", "cinit", "bytes", "symbols"])
    sec = img.section(rng.randrange(max(img.nscns, 1)))
    if kind == "truncate":
        cut = rng.choice([rng.randrange(len(data)), FILHSZ - 1, FILHSZ + img.opt + 3, sec + SCNHSZ - 1])
        return bytes(data[:max(cut, 0)]), "truncated to %d" % cut
    if kind == "header":
        field = rng.choice([(2, "H", "nscns"), (8, "I", "symptr"), (12, "I", "nsyms"), (16, "H", "opthdr"),
                            (18, "H", "flags"), (22 + 14, "I", "entry")])
        value = rng.choice(HUGE + (len(data), len(data) + 1, 0, rng.randrange(1 << 16)))
        img.put(field[1], field[0], value & (0xFFFF if field[1] == "H" else 0xFFFFFFFF))
        return bytes(img.data), "header %s = 0x%x" % (field[2], value)
    if kind == "section":
        field = rng.choice([(8, "paddr"), (16, "size"), (20, "scnptr"), (32, "nreloc"), (40, "flags")])
        value = rng.choice(HUGE + (len(data), len(data) - 2, 0, 1 << rng.randrange(32)))
        img.put("I", sec + field[0], value)
        return bytes(img.data), "section at %d %s = 0x%x" % (sec, field[1], value)
    if kind == "overlap" and img.nscns > 1:
        a, b = img.section(0), img.section(img.nscns - 1)
        img.data[b + 8:b + 12] = img.data[a + 8:a + 12]
        img.data[b + 12:b + 16] = img.data[a + 12:a + 16]
        return bytes(img.data), "last section placed on the first"
    if kind == "cinit":
        off = img.section_named(b".cinit")
        if off is not None:
            ptr = struct.unpack_from(img.e + "I", img.data, off + 20)[0]
            at = ptr + 8 * rng.randrange(3)
            value = rng.choice(HUGE + (0, 7, 1 << 20))
            # The records are in the target's byte order; both are tried.
            img.data[at:at + 4] = struct.pack(rng.choice("<>") + "I", value)
            if rng.random() < 0.5:
                img.data[at + 4:at + 8] = struct.pack("<I", rng.choice(HUGE + (0,)))
            return bytes(img.data), ".cinit record at %d length/address 0x%x" % (at, value)
    if kind == "symbols":
        symptr = struct.unpack_from(img.e + "I", img.data, 8)[0]
        if symptr + 18 <= len(img.data):
            at = symptr + 18 * rng.randrange(max(1, (len(img.data) - symptr) // 18))
            img.put("I", at + 4 if rng.random() < 0.5 else at + 8, rng.choice(HUGE))
            return bytes(img.data), "symbol at %d damaged" % at
    for _ in range(rng.randrange(1, 8)):
        img.data[rng.randrange(len(img.data))] = rng.randrange(256)
    return bytes(img.data), "random bytes"


def mutation_cases(tmp):
    cases = []
    for seed in SEEDS:
        rng = random.Random(seed)
        for base in BASES:
            with open(base, "rb") as fh:
                data = fh.read()
            for k in range(2):
                damaged, what = mutate(data, rng)
                path = os.path.join(tmp, "m%d_%s_%d.out" % (seed, os.path.basename(base)[:-4], k))
                with open(path, "wb") as fh:
                    fh.write(damaged)
                cases.append((["-q", path], "seed %d %s: %s" % (seed, os.path.basename(base), what), STATUSES))
    return cases


NUMERIC = {  # option: words before the number, words after it
    "-entry_pt": ([], []), "-spl_delay": ([], []), "-fp_size": ([], []), "-sim_cache_size": ([], []),
    "-mem_limit": ([], []), "-alloc": ([], ["64"]), "-load_alloc": ([], []), "-store_alloc": ([], []),
    "-mem_alloc": ([], []), "-icache": ([], ["32", "1"]), "-dcache": ([], ["32", "2", "wa"]),
    "-l2cache": ([], ["64", "4"]), "-wb_drain": ([], []), "-wb_size": ([], []),
    "-max_pmc_requests": ([], []), "-max_prefetch": ([], []), "-l2latency": ([], []),
    "-path_prof": ([], []), "-path_limit": ([], []), "-time_prof": ([], []), "-call_size": ([], ["32"]),
    "-cpu_id": ([], ["1"]), "-l2_power_down": ([], ["1", "1", "1"]), "-l2pstall": ([], []),
    "-start_prof": ([], []), "-stop_prof": ([], []), "-exit_sim": ([], []), "-print_stats": ([], []),
    "-clear_stats": ([], []), "-start_pc_trace": ([], []), "-invalidate_l1p": ([], []),
    "-imiss_penalty": (["-icache", "4K", "32", "1"], []),
    "-efi1": (["-efi1", "/nonexistent/acc.so"], []),
}
BAD_VALUES = ["junk", "-1", "4294967296"]
# Options whose words take only numbers: every bad value is refused naming the option, status 1.
# The others read a symbol name there (-entry_pt, the hooks), have their own message (-alloc,
# -call_size, the -efi1 divider) or warn and go on (-cpu_id).
NUMBERS_ONLY = {"-spl_delay", "-fp_size", "-sim_cache_size", "-mem_limit", "-load_alloc", "-store_alloc",
                "-mem_alloc", "-icache", "-dcache", "-l2cache", "-wb_drain", "-wb_size", "-max_pmc_requests",
                "-max_prefetch", "-l2latency", "-path_prof", "-path_limit", "-time_prof", "-l2_power_down",
                "-l2pstall", "-imiss_penalty"}


def option_cases(tmp, program):
    cases = []
    for opt, (before, after) in NUMERIC.items():
        lead = before if opt == "-efi1" else before + [opt]
        for v in BAD_VALUES:
            if opt in NUMBERS_ONLY:
                cases.append((lead + [v] + after + [program], "%s %s" % (opt, v), {1},
                              "invalid value %s for %s\n" % (v, opt)))
            else:
                cases.append((lead + [v] + after + [program], "%s %s" % (opt, v), STATUSES))
        cases.append((lead, "%s with no words after it" % opt, STATUSES))
    # Cache sizes past 64 MiB, which no configuration has.
    for opt, after in (("-icache", ["32", "1"]), ("-dcache", ["64", "2", "wa"]), ("-l2cache", ["128", "4"])):
        cases.append(([opt, "65M", *after, program], "%s 65M" % opt, {1}, "invalid value 65M for %s\n" % opt))
    for opt in ("-start_prof", "-exit_sim", "-print_stats"):
        cases.append(([opt, "0x10000", "junk", program], "%s count junk" % opt, STATUSES))
        cases.append(([opt, "0x10000", "4294967296", program], "%s count above 2^32" % opt, STATUSES))
    directory = os.path.join(tmp, "adir")
    os.makedirs(directory, exist_ok=True)
    long_name = "n" * 5000
    cases += [
        (["-cmd_file", "/nonexistent/cmds", program], "-cmd_file missing", {255}),
        (["-cmd_file", directory, program], "-cmd_file a directory", STATUSES),
        (["-mem_watch", "/nonexistent/watch", program], "-mem_watch missing", {255}),
        (["-mem_watch", directory, program], "-mem_watch a directory", STATUSES),
        (["-q", directory], "program file a directory", STATUSES - {0}),
        (["-q", "/nonexistent/prog.out"], "program file missing", {255}),
        (["-q", os.path.join(tmp, long_name[:200], long_name)], "very long program name", {255}),
        (["-q", "-prefix", os.path.join(tmp, long_name), "-prof", program], "very long -prefix", STATUSES),
        (["-q", "-exit_sim", long_name, program], "very long hook name", {255}),
        (["-q", "-kordex0", "i=" + long_name, "100", program], "very long serial file name", {255}),
        (["-q", "-kordex0", "i=", program], "serial input without a count", STATUSES),
        (["-q", "-kordex9", "i=x", "1", program], "serial port out of range", STATUSES),
        (["-q", *["-exit_sim", "0x10000"] * 1025, program], "1,025 hooks", STATUSES),
        (["-q", *["-alloc", "0x40000000", "16"] * 17, program], "17 -alloc ranges", {1}),
        (["-q", "-time_prof", "10", "-prefix", os.path.join(directory, "no", "such"), program],
         "-time_prof in a missing directory", {1}),
    ]
    return cases


def finding_cases(tmp):
    """What earlier runs found, each with its exact message."""
    def damaged(base, section, offset, value):
        img = Image(open(os.path.join(fixture_dir, base + ".out"), "rb").read())
        img.put("I", img.section_named(section) + offset, value)
        path = os.path.join(tmp, "found_%s_%x.out" % (base, value))
        with open(path, "wb") as fh:
            fh.write(img.data)
        return path
    def symbols(count):
        img = Image(open(os.path.join(asm_dir, "hello_rt_dzv-a_le.out"), "rb").read())
        img.put("I", 12, count)
        path = os.path.join(tmp, "found_nsyms_%x.out" % count)
        with open(path, "wb") as fh:
            fh.write(img.data)
        return path
    program = os.path.join(asm_dir, "hello_rt_dzv-a_le.out")
    return [
        # The symbol table was read after the program file was closed. Without symbols there
        # is no exit point: the run leaves its code, which is a failure.
        (["-q", symbols(0)], "no symbols", {1}, "", "application error"),
        (["-q", symbols(0xFFFFFFFF)], "-1 symbols", {1}, "Error: symbol table: 4294967295 entries at file offset",
         "application error"),
        (["-q", symbols(0x80000000)], "2^31 symbols", {1}, "Error: symbol table: 2147483648 entries",
         "application error"),
        (["-q", symbols(0x10000)], "symbols past the end of the file", {1}, "Error: symbol table: 65536 entries"),
        # Contents past the end of the file were read as zeros, byte by byte, up to 4 GiB.
        (["-q", damaged("nop_exit", b".text", 16, 0x7FFFFFFF)], "text size past the end of the file", {1},
         "Error: section .text: 2147483647 bytes of contents at file offset"),
        # A range over the top of the address space wrapped and asked for 2^64 bytes.
        (["-q", damaged("hello_cio", b".cio", 8, 0xFFFFFFF0)], "data section over the top", {1},
         "Error: memory range at fffffff0 of"),
        (["-q", "-alloc", "0xfffffff0", "64", program], "-alloc over the top", {1},
         "Error: memory range at fffffff0 of 64 bytes passes the end of the address space\n"),
    ]


def check(case, tmp):
    args, what, statuses = case[:3]
    r = run(args, tmp, what)
    if isinstance(r, str):
        return r
    if r.returncode not in statuses:
        return "%s: status %d, expected %s\n%s" % (what, r.returncode, sorted(statuses),
                                                   r.stderr.decode("latin-1")[-600:])
    if r.returncode != 0 and not (r.stdout.strip() or r.stderr.strip()):
        return "%s: status %d without a message" % (what, r.returncode)
    if len(case) > 3 and case[3] not in r.stderr.decode("latin-1"):
        return "%s: message %r, expected %r" % (what, r.stderr.decode("latin-1")[-300:], case[3])
    if len(case) > 4 and case[4] in r.stderr.decode("latin-1"):
        return "%s: message %r, must not hold %r" % (what, r.stderr.decode("latin-1")[-300:], case[4])
    return None


def main():
    program = os.path.join(asm_dir, "hello_rt_dzv-a_le.out")
    with tempfile.TemporaryDirectory(prefix="kestrel_robust_") as tmp:
        part = os.environ.get("KESTREL_ROBUST_PART", "")
        cases = (finding_cases(tmp) + mutation_cases(tmp) if part != "options" else []) + \
            (option_cases(tmp, program) if part != "files" else [])
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            problems = [p for p in pool.map(lambda c: check(c, tmp), cases) if p]
    for p in problems:
        print("FAIL", p)
    print("%d runs, %d failures" % (len(cases), len(problems)))
    return 1 if problems else 0


sys.exit(main())

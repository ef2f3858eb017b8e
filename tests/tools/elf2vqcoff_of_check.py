#!/usr/bin/env python3
"""Cross-checks the object-file model's VQ-COFF back end on one kit program.

    elf2vqcoff_of_check.py --tools DIR --coffprobe EXE --copies FILE...

only checks the copies of the given VQ-COFF version 2 files (the last point below).

    elf2vqcoff_of_check.py --tools DIR --coffprobe EXE --armofload EXE --work DIR
                           [--mutate] [--env NAME=VALUE]... [--opt OPTION]...
                           -- PROGRAM.elf [ARGS...]

- elf2vqcoff_of (the model) and elf2vqcoff.py (an independent writer) convert the program;
  the COFF model of qdx (coffprobe, an independent reader) lists both alike, apart from the
  optional header's sizes (the model takes them from ".text", ".data" and ".bss" alone) and
  the symbol numbering;
- armofload -q prints for the model's VQ-COFF file exactly what it prints for the ELF file,
  with the same status;
- with --mutate, ofcopy of the independent writer's file in both header byte orders lists
  alike, keeps its byte order, and a copy of the copy is byte-identical; its ofdump --xml passes xmllint;
- with --mutate: damaged copies (truncations, counts and offsets of 0xFFFFFFFF, string
  offsets past the table, an end index pointing backwards) make ofdump and armofload's
  load path end without a crash or a hang; a damaged header field makes ofdump report an
  error and armofload refuse the program (">> ..." and status 1).
"""
import argparse
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROBLEMS = []


def run(cmd, timeout=60, env=None, cwd=None):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL, env=env, cwd=cwd)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")
    except subprocess.TimeoutExpired:
        return None, "", "timeout"


def need(ok, what):
    if not ok:
        PROBLEMS.append(what)
    return ok


def listing(probe, path):
    status, out, err = run([probe, "list", path])
    need(status == 0, "coffprobe list %s: status %s %s" % (path, status, err.strip()))
    lines = []
    for line in out.splitlines():
        if line.startswith("opt "):
            line = line.split(" tsize")[0] + " entry" + line.split(" entry")[1].split(" text")[0]
        if line.startswith("symbol "):
            line = "symbol " + line.split(" ", 2)[2]
        lines.append(line)
    head = [l for l in lines if not l.startswith("symbol ")]
    return head, sorted(l for l in lines if l.startswith("symbol "))


def sane(status, err, what):
    need(status is not None, "%s: no end within the time limit" % what)
    need(status is None or status >= 0, "%s: killed by signal %s" % (what, -status if status else 0))
    need("Sanitizer" not in err and "runtime error" not in err, "%s: sanitizer report:\n%s" % (what, err))


def mutations(data):
    """(label, bytes, header) for damaged copies of a version-2 file with an optional header;
    header is True for damage that reading the file finds, None for damage that only a
    dump finds (the loader reads no symbol names but those it looks up), False for neither."""
    out = []
    nscns, symptr, nsyms = struct.unpack_from("<HII", data, 2)[0], *struct.unpack_from("<II", data, 8)
    for n in (10, 21, 40, len(data) // 2, len(data) - 1):
        out.append(("truncated to %d bytes" % n, data[:n], True))

    def patch(off, value, label, fmt="<I", header=True):
        b = bytearray(data)
        struct.pack_into(fmt, b, off, value)
        out.append((label, bytes(b), header))

    patch(8, 0xFFFFFFFF, "f_symptr 0xFFFFFFFF")
    patch(12, 0xFFFFFFFF, "f_nsyms 0xFFFFFFFF")
    for i in range(min(nscns, 3)):
        base = 22 + 28 + 48 * i
        for field, at in (("s_size", 16), ("s_scnptr", 20), ("s_relptr", 24), ("s_nreloc", 32)):
            flags = struct.unpack_from("<I", data, base + 40)[0]
            header = not (field in ("s_relptr",) or (field in ("s_size", "s_scnptr") and flags & 0x80))
            patch(base + at, 0xFFFFFFFF, "section %d %s 0xFFFFFFFF" % (i + 1, field), header=header)
    strings = symptr + 18 * nsyms
    if strings + 4 <= len(data):
        patch(strings, 0xFFFFFFFF, "string table length 0xFFFFFFFF")
    for k in range(nsyms):
        at = symptr + 18 * k
        if data[at:at + 4] == b"\0\0\0\0":
            patch(at + 4, 0x7FFFFFF0, "symbol %d name offset past the table" % k, header=None)
            break
    # a function with an end index pointing backwards (only the scope walk would notice)
    if nsyms:
        b = bytearray(data)
        b[symptr + 17] = 1
        struct.pack_into("<H", b, symptr + 14, 0x24)
        out.append(("symbol 0 with an aux entry whose end index points backwards", bytes(b), False))
    return out


def check_copies(a, src, work=None):
    tool = lambda n: os.path.join(a.tools, n)
    base = os.path.join(work, os.path.basename(src)) if work else src
    c1, c2 = base + ".copy", base + ".copy2"
    for i, o in ((src, c1), (c1, c2)):
        status, _, err = run([tool("ofcopy"), i, o])
        need(status == 0, "ofcopy %s: status %s %s" % (i, status, err.strip()))
    if not os.path.exists(c2):
        return
    with open(src, "rb") as f:
        first = f.read(2)
    with open(c1, "rb") as f1, open(c2, "rb") as f2:
        b1, b2 = f1.read(), f2.read()
    need(b1[:2] == first, "ofcopy changed the header byte order of %s" % src)
    need(b1 == b2, "a copy of the copy of %s differs" % src)
    need(listing(a.coffprobe, c1) == listing(a.coffprobe, src), "the copy of %s lists differently" % src)
    status, xml, err = run([tool("ofdump"), c1, "--xml"])
    need(status == 0, "ofdump --xml %s: status %s %s" % (c1, status, err.strip()))
    r = subprocess.run(["xmllint", "--noout", "-"], input=xml.encode("latin-1"), capture_output=True)
    need(r.returncode == 0, "xmllint on ofdump --xml %s: %s" % (c1, r.stderr.decode()[:400]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", required=True)
    ap.add_argument("--coffprobe", required=True)
    ap.add_argument("--armofload")
    ap.add_argument("--work")
    ap.add_argument("--copies", nargs="+", default=[])
    ap.add_argument("--coff", help="the program as elf2vqcoff.py made it (else converted here)")
    ap.add_argument("--mutate", action="store_true")
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--opt", action="append", default=[], help="armofload option (core, memory mode)")
    ap.add_argument("rest", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    if a.copies:
        for src in a.copies:
            check_copies(a, src)
        return report()
    rest = a.rest[1:] if a.rest and a.rest[0] == "--" else a.rest
    elf, args = rest[0], rest[1:]
    os.makedirs(a.work, exist_ok=True)
    stem = os.path.join(a.work, os.path.basename(elf))
    tool = lambda n: os.path.join(a.tools, n)
    model, indep, indep_be = stem + ".of.coff", stem + ".py.coff", stem + ".pybe.coff"
    env = dict(os.environ)
    for e in a.env:
        k, _, v = e.partition("=")
        env[k] = v

    status, _, err = run([tool("elf2vqcoff_of"), "--timestamp", "1", elf, model])
    if not need(status == 0, "elf2vqcoff_of: status %s %s" % (status, err.strip())):
        return report()
    todo = [(indep_be, "big")] if a.mutate else []
    if a.coff:
        indep = a.coff
    else:
        todo.append((indep, "little"))
    for out, order in todo:
        status, _, err = run([sys.executable, os.path.join(HERE, "elf2vqcoff.py"), "--timestamp", "1",
                              "--host-order", order, elf, out])
        if not need(status == 0, "elf2vqcoff.py --host-order %s: %s" % (order, err.strip())):
            return report()

    ref, got = listing(a.coffprobe, indep), listing(a.coffprobe, model)
    need(got == ref, "the two converters' files list differently:\n%s\n%s"
         % ("\n".join(ref[0] + ref[1]), "\n".join(got[0] + got[1])))

    # Programs that make files do so in a directory of their own: the variants run side by side.
    own = stem + ".run"
    os.makedirs(own, exist_ok=True)
    runs = []
    for f in (elf, model):
        status, out, err = run([a.armofload, "-q"] + a.opt + [f] + args, env=env, cwd=own)
        sane(status, err, "armofload -q %s" % f)
        runs.append((status, out))
    need(runs[0] == runs[1], "armofload: ELF gives status %s, VQ-COFF %s; outputs %s"
         % (runs[0][0], runs[1][0], "equal" if runs[0][1] == runs[1][1] else "differ"))

    if a.mutate:
        for src in (indep, indep_be):
            check_copies(a, src, a.work)

    if a.mutate:
        with open(model, "rb") as f:
            data = f.read()
        damaged = stem + ".damaged.coff"
        for label, blob, header in mutations(data):
            with open(damaged, "wb") as f:
                f.write(blob)
            status, _, err = run([tool("ofdump"), damaged], timeout=20)
            sane(status, err, "ofdump on %s" % label)
            if header is not False:
                need(status == 1 and "ofdump:" in err, "ofdump on %s: status %s, no error reported" % (label, status))
            status, out, err = run([a.armofload, "-q"] + a.opt + [damaged] + args, timeout=20, env=env)
            sane(status, err, "armofload on %s" % label)
            if header:
                need(status == 1 and "\n>> " in out, "armofload on %s: status %s, not refused" % (label, status))
    return report()


def report():
    for p in PROBLEMS:
        print("FAIL: " + p)
    if not PROBLEMS:
        print("ok")
    return 1 if PROBLEMS else 0


if __name__ == "__main__":
    sys.exit(main())

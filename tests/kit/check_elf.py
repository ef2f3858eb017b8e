#!/usr/bin/env python3
"""Checks one program built for the loaders with the binutils' own view of it.

    check_elf.py --readelf READELF [--nm NM] --file PROG.out --arch v4T|v5TE|v6T2
                 --endian LITTLE|BE32|BE8 [--no-cio]

- ELF32 ARM executable of the expected byte order (BE8 flagged as such), entry = _start,
  ARM code ($a at the entry);
- .symtab kept; .args an allocated NOBITS section of at least 0x400 bytes inside a
  loadable segment;
- C$$IO$$ and C$$EXIT global ARM functions, __CIOBUF_ a global object of at least
  13 + 1056 bytes (or none of the three with --no-cio);
- the build attributes name the architecture of the variant.
"""
import argparse
import re
import subprocess
import sys


def run(*cmd):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--readelf", required=True)
    ap.add_argument("--nm")
    ap.add_argument("--file", required=True)
    ap.add_argument("--arch", required=True)
    ap.add_argument("--endian", required=True, choices=["LITTLE", "BE32", "BE8"])
    ap.add_argument("--no-cio", action="store_true")
    ap.add_argument("--entry", default="_start", help="symbol the entry point must be")
    a = ap.parse_args()
    problems = []

    def check(cond, what):
        if not cond:
            problems.append(what)

    hdr = run(a.readelf, "-h", a.file)
    field = dict(re.findall(r"^\s*([^:]+):\s*(.*?)\s*$", hdr, re.M))
    check(field.get("Class") == "ELF32", "not ELF32")
    check(field.get("Machine") == "ARM", "machine is not ARM")
    check(field.get("Type", "").startswith("EXEC"), "not an executable")
    endian = "big endian" if a.endian != "LITTLE" else "little endian"
    check(endian in field.get("Data", ""), "byte order is not " + endian)
    flags = field.get("Flags", "")
    check(("BE8" in flags) == (a.endian == "BE8"), "BE8 flag wrong: " + flags)
    entry = int(field.get("Entry point address", "0"), 16)

    syms = {}
    mapping = set()
    for line in run(a.readelf, "-sW", a.file).splitlines():
        m = re.match(r"\s*\d+:\s+([0-9a-f]+)\s+(\d+)\s+(\w+)\s+(\w+)\s+\w+\s+(\w+)\s+(\S+)$", line)
        if not m:
            continue
        value, size, typ, bind, ndx, name = m.groups()
        value = int(value, 16)
        if name in ("$a", "$t", "$d") or name.startswith(("$a.", "$t.", "$d.")):
            mapping.add((name[:2], value))
            continue
        syms[name] = (value, int(size), typ, bind, ndx)

    def is_arm(addr):
        # the instruction set at an address is that of the last mapping symbol at or below it
        below = [m for m in mapping if m[1] <= addr]
        return addr % 4 == 0 and bool(below) and max(below, key=lambda m: m[1])[0] == "$a"

    check(a.entry in syms and syms[a.entry][0] == entry, "entry is not %s" % a.entry)
    check(is_arm(entry), "entry is not ARM code")

    cio = {"C$$IO$$": "FUNC", "C$$EXIT": "FUNC", "__CIOBUF_": "OBJECT"}
    for name, typ in cio.items():
        if a.no_cio:
            check(name not in syms, name + " present in a program without C I/O")
            continue
        if name not in syms:
            problems.append(name + " missing")
            continue
        value, size, t, bind, ndx = syms[name]
        check(t == typ and bind == "GLOBAL" and ndx != "UND",
              "%s is %s %s in %s, expected a defined global %s" % (name, bind, t, ndx, typ))
        if typ == "FUNC":
            check(is_arm(value), name + " is not ARM code")
            check(size >= 8, name + " holds no instructions")
        else:
            check(size >= 13 + 1056 and value % 4 == 0, "__CIOBUF_ too small or misaligned")

    if a.nm:
        listed = {}
        for line in run(a.nm, a.file).splitlines():
            f = line.split()
            if len(f) == 3:
                listed[f[2]] = f[1]
        for name, kind in (("C$$IO$$", "T"), ("C$$EXIT", "T"), ("__CIOBUF_", "B")):
            if a.no_cio:
                check(name not in listed, "nm lists " + name)
            else:
                check(listed.get(name) == kind, "nm shows %s as %s, expected %s"
                      % (name, listed.get(name), kind))

    secs = {}
    for line in run(a.readelf, "-SW", a.file).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)"
                     r"\s+[0-9a-f]+\s+([A-Za-z]*)", line)
        if m:
            name, typ, addr, size, fl = m.groups()
            secs[name] = (typ, int(addr, 16), int(size, 16), fl)
    check(".symtab" in secs, "no .symtab")
    args = secs.get(".args")
    if not args:
        problems.append("no .args section")
    else:
        typ, addr, size, fl = args
        check(typ == "NOBITS" and "A" in fl, ".args is %s %s, expected NOBITS ALLOC" % (typ, fl))
        check(size >= 0x400 and addr % 4 == 0, ".args smaller than 0x400 bytes or misaligned")
        inside = False
        for line in run(a.readelf, "-lW", a.file).splitlines():
            m = re.match(r"\s*LOAD\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+"
                         r"\s+0x([0-9a-f]+)", line)
            if m:
                vaddr, paddr, memsz = (int(x, 16) for x in m.groups())
                check(vaddr == paddr, "a segment's load address differs from its run address")
                inside |= vaddr <= addr and addr + size <= vaddr + memsz
        check(inside, ".args lies outside every loadable segment")

    attrs = run(a.readelf, "-A", a.file)
    m = re.search(r"Tag_CPU_arch: (\S+)", attrs)
    check(m and m.group(1) == a.arch, "architecture %s, expected %s" % (m and m.group(1), a.arch))

    if problems:
        for p in problems:
            print("FAIL: " + p)
        return 1
    print("ok: " + a.file)
    return 0


if __name__ == "__main__":
    sys.exit(main())

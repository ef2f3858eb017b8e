#!/usr/bin/env python3
"""Checks the debug-information reader (through dwq) against binutils on gcc programs.

    dwq_oracle.py DWQ WORKDIR ELF:MODE...

MODE is "plain" (converted with --debug) or "forms" (a -gdwarf-4 program: converted with
--debug --dwarf2-forms, and also without it). For every program:
- `dwq --no-type-pkg tree` of the conversion lists, entry for entry, what
  `arm-none-eabi-readelf --debug-dump=info` shows for the units of versions 2-4: depth, tag,
  name and attribute count;
- `dwq globals` of the --maker-style conversion gives `arm-none-eabi-nm -S`'s address and
  size of every function and of every variable named k_* (those of types the reader sizes);
- a "forms" program converted without --dwarf2-forms gives one "invalid attribute form"
  error per kept unit, no unit, and status 0.
Exits 77 (skipped) without the ARM binutils.
"""
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CONV = os.path.join(HERE, "elf2vqcoff.py")


def run(cmd, ok=(0,)):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode not in ok:
        raise SystemExit("%s: status %d\n%s" % (" ".join(cmd), p.returncode, p.stderr))
    return p


def convert(elf, out, *opts):
    run([sys.executable, CONV, "--timestamp", "0", "--debug", *opts, elf, out])
    return out


DIE = re.compile(r"^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: (\d+)(?: \((\S+)\))?")
ATTR = re.compile(r"^\s*<[0-9a-f]+>\s+(DW_AT_\w+|DW_AT_\S+)\s*:\s?(.*)$")
VERSION = re.compile(r"^\s*Version:\s+(\d+)")


def readelf_tree(elf):
    """(depth, tag, name, attribute count) of every entry of the units of versions 2-4."""
    out = run(["arm-none-eabi-readelf", "--debug-dump=info", elf]).stdout.splitlines()
    entries, keep, cur = [], False, None
    for line in out:
        m = VERSION.match(line)
        if m:
            keep = 2 <= int(m.group(1)) <= 4
            cur = None
            continue
        m = DIE.match(line)
        if m:
            cur = None
            if keep and m.group(3) != "0":
                cur = [int(m.group(1)), m.group(4), "-", 0]
                entries.append(cur)
            continue
        m = ATTR.match(line)
        if m and cur is not None:
            cur[3] += 1
            if m.group(1) == "DW_AT_name":
                cur[2] = re.sub(r"^\(indirect string, offset: (0x)?[0-9a-f]+\): ", "", m.group(2)).strip()
    return [tuple(e) for e in entries]


def dwq_tree(dwq, coff, *opts):
    p = run([dwq, *opts, "tree", coff])
    rows = []
    for line in p.stdout.splitlines():
        depth, tag, rest = line.split(" ", 2)
        name, count = rest.rsplit(" ", 1)
        rows.append((int(depth), tag, name, int(count)))
    return rows, p


def nm_sizes(elf):
    """name -> (address, size) of the sized symbols."""
    out = {}
    for line in run(["arm-none-eabi-nm", "-S", elf]).stdout.splitlines():
        f = line.split()
        if len(f) == 4:
            out[f[3]] = (int(f[0], 16) & ~1, int(f[1], 16))  # Thumb bit of functions
    return out


def check_tree(failures, what, want, got):
    if len(want) != len(got):
        failures.append("%s: readelf lists %d entries, dwq %d" % (what, len(want), len(got)))
    for i, (w, g) in enumerate(zip(want, got)):
        same_tag = g[1].startswith("0x") or w[1] == g[1]  # dwq names DWARF 2 and vendor tags only
        if w[0] != g[0] or not same_tag or w[2] != g[2] or w[3] != g[3]:
            failures.append("%s: entry %d: readelf %s, dwq %s" % (what, i, w, g))
            return


def check_globals(failures, what, dwq, coff, elf):
    nm = nm_sizes(elf)
    listed = 0
    for line in run([dwq, "globals", coff]).stdout.splitlines():
        kind, name, sym, addr, size = line.split()
        if kind == "var" and not name.startswith("k_"):
            continue
        if sym != "_" + name:
            failures.append("%s: %s has symbol name %s" % (what, name, sym))
        if name not in nm:
            failures.append("%s: %s is not in nm's list" % (what, name))
            continue
        listed += 1
        if (int(addr, 16), int(size)) != nm[name]:
            failures.append("%s: %s at %s size %s, nm: 0x%08x size %d" % (what, name, addr, size, *nm[name]))
    if listed < 4:
        failures.append("%s: only %d globals compared" % (what, listed))


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    if not shutil.which("arm-none-eabi-readelf") or not shutil.which("arm-none-eabi-nm"):
        print("skipped: no arm-none-eabi-readelf or arm-none-eabi-nm")
        return 77
    dwq, work = argv[1], argv[2]
    os.makedirs(work, exist_ok=True)
    failures, failed_programs = [], 0
    for arg in argv[3:]:
        before = len(failures)
        elf, mode = arg.rsplit(":", 1)
        base = os.path.join(work, os.path.basename(elf))
        forms = ["--dwarf2-forms"] if mode == "forms" else []
        want = readelf_tree(elf)
        got, _ = dwq_tree(dwq, convert(elf, base + ".coff", *forms), "--no-type-pkg")
        check_tree(failures, os.path.basename(elf), want, got)
        check_globals(failures, os.path.basename(elf), dwq,
                      convert(elf, base + ".maker.coff", "--maker-style", *forms), elf)
        if mode == "forms":
            units = sum(1 for e in want if e[0] == 0)
            rows, p = dwq_tree(dwq, convert(elf, base + ".v4.coff"), "--no-type-pkg")
            errors = p.stderr.count("invalid attribute form")
            if rows or errors != units or p.returncode != 0:
                failures.append("%s without --dwarf2-forms: %d entries, %d form errors for %d units, status %d"
                                % (os.path.basename(elf), len(rows), errors, units, p.returncode))
        failed_programs += len(failures) > before
    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (len(argv) - 3 - failed_programs, failed_programs))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

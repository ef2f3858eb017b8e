#!/usr/bin/env python3
"""Checks the debug-information reader (through dwq) against binutils on gcc programs.

    dwq_oracle.py DWQ WORKDIR ELF:MODE...

MODE is "plain" (converted with --debug), "forms" (a -gdwarf-4 program: converted with
--debug --dwarf2-forms, and also without it) or "gcc" (an optimised C or a C++ program as gcc
writes it: the tree, the lines and the frames as below, and every function nm lists in the
kept units' address ranges, in both conversions). For every program:
- `dwq --no-type-pkg tree` of the conversion lists, entry for entry, what
  `arm-none-eabi-readelf --debug-dump=info` shows for the units of versions 2-4: depth, tag,
  name and attribute count, but for the entries of the DWARF 2 tags the reader skips with
  their children (inlined copies, imported declarations, template parameters ...);
- `dwq globals` of the --maker-style conversion gives `arm-none-eabi-nm -S`'s address and
  size of every function and of every variable named k_* (those of types the reader sizes);
- a "forms" program converted without --dwarf2-forms gives one "invalid attribute form"
  error per kept unit, no unit, and status 0;
- `dwq functions` gives nm's address and size of every function of the kept units and
  `arm-none-eabi-addr2line`'s line for its address;
- `dwq lines` lists the rows of `readelf --debug-dump=decodedline` (end-of-sequence rows
  left out), in order;
- `dwq frames` lists the rows of `readelf --debug-dump=frames-interp` but for each
  description's last row, the state after its last advance, which the reader does not keep.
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
# Tags the reader reads over without keeping them or anything below them.
SKIPPED_TAGS = {"DW_TAG_entry_point", "DW_TAG_imported_declaration", "DW_TAG_variant",
                "DW_TAG_common_block", "DW_TAG_common_inclusion", "DW_TAG_inlined_subroutine",
                "DW_TAG_module", "DW_TAG_with_stmt", "DW_TAG_access_declaration",
                "DW_TAG_catch_block", "DW_TAG_namelist", "DW_TAG_namelist_item",
                "DW_TAG_template_type_param", "DW_TAG_template_value_param", "DW_TAG_try_block",
                "DW_TAG_variant_part"}
ATTR = re.compile(r"^\s*<[0-9a-f]+>\s+(DW_AT_\w+|DW_AT_\S+)\s*:\s?(.*)$")
VERSION = re.compile(r"^\s*Version:\s+(\d+)")


def readelf_tree(elf):
    """(depth, tag, name, attribute count) of every entry of the units of versions 2-4."""
    out = run(["arm-none-eabi-readelf", "--debug-dump=info", elf]).stdout.splitlines()
    entries, keep, cur, skip_below = [], False, None, None
    for line in out:
        m = VERSION.match(line)
        if m:
            keep = 2 <= int(m.group(1)) <= 4
            cur = None
            continue
        m = DIE.match(line)
        if m:
            cur = None
            depth = int(m.group(1))
            if skip_below is not None and depth > skip_below:
                continue
            skip_below = None
            if keep and m.group(3) != "0":
                if m.group(4) in SKIPPED_TAGS:
                    skip_below = depth
                    continue
                cur = [depth, m.group(4), "-", 0]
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


def check_functions(failures, what, dwq, coff, elf):
    nm = nm_sizes(elf)
    rows = [line.split() for line in run([dwq, "functions", coff]).stdout.splitlines()]
    if len(rows) < 4:
        failures.append("%s: only %d functions listed" % (what, len(rows)))
        return
    where = run(["arm-none-eabi-addr2line", "-e", elf] + [r[1] for r in rows]).stdout.splitlines()
    for (name, addr, size, _file, line), w in zip(rows, where):
        sym = name[1:] if name not in nm and name.startswith("_") else name
        if (int(addr, 16), int(size)) != nm.get(sym, nm.get(name)):
            failures.append("%s: function %s at %s size %s, nm: %s" % (what, name, addr, size, nm.get(sym)))
        want = w.split(" ")[0].rsplit(":", 1)[-1]
        if want != line:
            failures.append("%s: function %s at %s: line %s, addr2line %s" % (what, name, addr, line, w))


def readelf_lines(elf):
    """Rows of the line units of versions 2-4 (the converter drops the others), but for the
    sequences at address 0, of code the linker removed (the kit's programs start at 0x8000)."""
    raw = run(["arm-none-eabi-readelf", "--debug-dump=rawline", elf]).stdout
    versions = [int(v) for v in re.findall(r"DWARF Version:\s+(\d+)", raw)]
    out = run(["arm-none-eabi-readelf", "-W", "--debug-dump=decodedline", elf]).stdout.splitlines()
    rows, unit, removed, fresh = [], -1, False, True
    for line in out:
        if line.startswith("CU:"):
            unit += 1
            continue
        f = line.split()
        kept = 0 <= unit < len(versions) and 2 <= versions[unit] <= 4
        if not kept or len(f) < 3 or not re.fullmatch(r"0x[0-9a-f]+|0", f[2]):
            continue
        if f[1] == "-":
            fresh = True  # the end of a sequence
        elif f[1].isdigit():
            if fresh:
                removed, fresh = int(f[2], 16) == 0, False
            if not removed:
                rows.append((f[0], int(f[1]), int(f[2], 16)))
    return rows


def check_lines(failures, what, dwq, coff, elf):
    want = readelf_lines(elf)
    if not want:
        failures.append("%s: readelf lists no line rows" % what)
    got = []
    for line in run([dwq, "lines", coff]).stdout.splitlines():
        name, num, addr = line.split()
        got.append((os.path.basename(name), int(num), int(addr, 16)))
    if len(want) != len(got):
        failures.append("%s: readelf lists %d rows, dwq %d" % (what, len(want), len(got)))
    for i, (w, g) in enumerate(zip(want, got)):
        if (os.path.basename(w[0]), w[1], w[2]) != g:
            failures.append("%s: row %d: readelf %s, dwq %s" % (what, i, w, g))
            return


CIE_LINE = re.compile(r"^([0-9a-f]+) [0-9a-f]+ ffffffff CIE .* ra=(\d+)")
FDE_LINE = re.compile(r"^[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ FDE cie=([0-9a-f]+) pc=([0-9a-f]+)\.\.([0-9a-f]+)")


def unit_ranges(elf):
    """Address ranges of the units of versions 2-4, from .debug_aranges."""
    versions, at = {}, None
    for line in run(["arm-none-eabi-readelf", "--debug-dump=info", elf]).stdout.splitlines():
        m = re.match(r"\s*Compilation Unit @ offset (0x[0-9a-f]+|\d+):", line)
        if m:
            at = int(m.group(1), 0)
        m = VERSION.match(line)
        if m and at is not None:
            versions[at], at = int(m.group(1)), None
    ranges, unit = [], None
    for line in run(["arm-none-eabi-readelf", "--debug-dump=aranges", elf]).stdout.splitlines():
        m = re.match(r"\s*Offset into .debug_info:\s+(0x[0-9a-f]+|\d+)", line)
        if m:
            unit = int(m.group(1), 0)
            continue
        m = re.match(r"\s+([0-9a-f]{8}) ([0-9a-f]{8})$", line)
        if m and unit is not None and 2 <= versions.get(unit, 0) <= 4 and int(m.group(1), 16):
            ranges.append((int(m.group(1), 16), int(m.group(1), 16) + int(m.group(2), 16)))
    return ranges


def check_every_function(failures, what, dwq, coff, elf):
    """Every function nm lists in the kept units, with its address and size; status 0."""
    ranges = unit_ranges(elf)
    want = {}
    for line in run(["arm-none-eabi-nm", "-S", "--defined-only", elf]).stdout.splitlines():
        f = line.split()
        if len(f) == 4 and f[2] in "tTwW":
            addr = int(f[0], 16) & ~1  # Thumb bit of functions
            if any(lo <= addr < hi for lo, hi in ranges):
                want[(addr, int(f[1], 16))] = f[3]
    p = run([dwq, "functions", coff])
    got = set()
    for line in p.stdout.splitlines():
        _name, addr, size, _file, _line = line.rsplit(" ", 4)
        got.add((int(addr, 16), int(size)))
    if len(want) < 4:
        failures.append("%s: nm lists only %d functions in the units" % (what, len(want)))
    for (addr, size), name in sorted(want.items()):
        if (addr, size) not in got:
            failures.append("%s: %s at 0x%08x size %d is not among dwq's functions" % (what, name, addr, size))
    if "internal error" in p.stderr:
        failures.append("%s: dwq functions: %s" % (what, p.stderr.strip()[-300:]))


def readelf_frames(elf):
    """FDE headers and rows as dwq prints them, each FDE's last row left out."""
    out = run(["arm-none-eabi-readelf", "-W", "--debug-dump=frames-interp", elf]).stdout.splitlines()
    ras, lines, rows, cols, ra = {}, [], [], None, 0

    def flush():
        lines.extend(rows[:-1])
        rows.clear()

    for line in out:
        m = CIE_LINE.match(line)
        if m:
            flush()
            ras[int(m.group(1), 16)] = int(m.group(2))
            cols = None
            continue
        m = FDE_LINE.match(line)
        if m:
            flush()
            ra = ras.get(int(m.group(1), 16), 14)
            lines.append("FDE 0x%08x..0x%08x" % (int(m.group(2), 16), int(m.group(3), 16)))
            cols = []
            continue
        f = line.split()
        if cols is None or not f:
            continue
        if f[0] == "LOC":
            cols = [ra if c == "ra" else int(c[1:]) for c in f[2:]]
            continue
        cfa = re.match(r"r(\d+)([+-]\d+)$", f[1])
        text = "0x%s r%d%+d" % (f[0], int(cfa.group(1)), int(cfa.group(2)))
        saved = []
        for reg, rule in zip(cols, f[2:]):
            if rule.startswith("c"):
                saved.append((reg, " r%d@cfa%+d" % (reg, int(rule[1:]))))
            elif rule.startswith("r"):
                saved.append((reg, " r%d=%s" % (reg, rule)))
        rows.append(text + "".join(t for _, t in sorted(saved)))
    flush()
    return lines


def dwq_frames(dwq, coff):
    lines = []
    for line in run([dwq, "frames", coff]).stdout.splitlines():
        f = line.split()
        if f[0] == "FDE":
            lines.append(line)
            continue
        saved = sorted(f[2:], key=lambda t: int(re.match(r"r(\d+)", t).group(1)))
        lines.append(" ".join(f[:2] + saved))
    return lines


def check_frames(failures, what, dwq, coff, elf):
    want, got = readelf_frames(elf), dwq_frames(dwq, coff)
    if not want:
        failures.append("%s: readelf lists no frames" % what)
    if len(want) != len(got):
        failures.append("%s: readelf gives %d frame lines, dwq %d" % (what, len(want), len(got)))
    for i, (w, g) in enumerate(zip(want, got)):
        if w != g:
            failures.append("%s: frame line %d: readelf %s, dwq %s" % (what, i, w, g))
            return


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    if not all(shutil.which("arm-none-eabi-" + t) for t in ("readelf", "nm", "addr2line")):
        print("skipped: no arm-none-eabi-readelf, -nm or -addr2line")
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
        plain = convert(elf, base + ".coff", *forms)
        got, _ = dwq_tree(dwq, plain, "--no-type-pkg")
        check_tree(failures, os.path.basename(elf), want, got)
        maker = convert(elf, base + ".maker.coff", "--maker-style", *forms)
        if mode == "gcc":
            for coff in (plain, maker):
                check_every_function(failures, os.path.basename(coff), dwq, coff, elf)
        else:
            check_globals(failures, os.path.basename(elf), dwq, maker, elf)
            check_functions(failures, os.path.basename(elf), dwq, maker, elf)
        check_lines(failures, os.path.basename(elf), dwq, maker, elf)
        check_frames(failures, os.path.basename(elf), dwq, maker, elf)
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

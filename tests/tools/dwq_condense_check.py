#!/usr/bin/env python3
"""Checks `dwq condense` on gcc programs converted with --maker-style, and on COFF files
with symbolic debug records made by coff_gen.py.

    dwq_condense_check.py DWQ WORKDIR ELF...
    dwq_condense_check.py --coff COFFPROBE DWQ WORKDIR

For every program:
- condensing the same input twice gives identical bytes (with and without --reloc), but for
  the file header's time stamp, which writing sets;
- the condensed file reads back with the same functions and globals (with sizes), the same
  line rows but for exact repeats of the row before, which are written once, and the same
  frame rows, where a description without rows gains one (its start state);
- put back into the ELF with `arm-none-eabi-objcopy --update-section`, the four condensed
  sections are read by `arm-none-eabi-readelf --debug-dump=info,decodedline,frames-interp`
  without warnings, with the functions, line rows and frame rows that dwq lists.
Exits 77 (skipped) without the ARM binutils.

For every generated COFF file (both byte orders, both targets), `dwq --coff-debug condense`
writes DWARF sections that read back (without the import) as the same functions, globals,
line rows and frame rows that the import gives, the same bytes twice; with --reloc,
`coffprobe list` shows the address and marker relocations (types 17 and 0x5000-0x5002) and
no function, block or tag symbols (classes 101, 100, 10, 12, 15) are left.
"""
import os
import re
import shutil
import sys

import coff_gen
import dwq_oracle as oracle
import vqcoff

run = oracle.run
DEBUG_SECTIONS = (".debug_abbrev", ".debug_info", ".debug_line", ".debug_frame")


def without_time_stamp(path):
    data = bytearray(open(path, "rb").read())
    data[4:8] = bytes(4)
    return data


def lines_of(dwq, coff):
    return run([dwq, "lines", coff]).stdout.splitlines()


def check_lines(failures, what, want, got):
    """got must be want without some rows that repeat the row before them."""
    i = 0
    for k, row in enumerate(want):
        if i < len(got) and got[i] == row:
            i += 1
        elif not (k and want[k - 1] == row):
            failures.append("%s: line row %d %s missing after condensing" % (what, k, row))
            return
    if i != len(got):
        failures.append("%s: %d line rows after condensing, %d expected" % (what, len(got), i))


def expected_frames(lines):
    """dwq frames lines, with the one row a description without rows reads back with."""
    out = []
    for k, line in enumerate(lines):
        out.append(line)
        nxt = lines[k + 1] if k + 1 < len(lines) else "FDE"
        if line.startswith("FDE") and nxt.startswith("FDE"):
            out.append("%s r13+0" % line.split()[1].split("..")[0])
    return out


def readelf_functions(elf):
    out = run(["arm-none-eabi-readelf", "--debug-dump=info", elf]).stdout.splitlines()
    names, cur = [], None
    for line in out:
        m = oracle.DIE.match(line)
        if m:
            if cur and cur[1]:
                names.append(cur[0])
            cur = ["", False] if m.group(4) == "DW_TAG_subprogram" else None
            continue
        m = oracle.ATTR.match(line)
        if cur is not None and m:
            if m.group(1) == "DW_AT_name":
                cur[0] = m.group(2).split(":")[-1].strip()
            elif m.group(1) == "DW_AT_low_pc":
                cur[1] = True
    if cur and cur[1]:
        names.append(cur[0])
    return sorted(names)


def put_back(elf, coff, out):
    f = vqcoff.read(open(coff, "rb").read())
    args = []
    for s in f.sections:
        if s.name in DEBUG_SECTIONS:
            path = out + s.name
            with open(path, "wb") as w:
                w.write(bytes(s.data or b""))
            args += ["--update-section", "%s=%s" % (s.name, path)]
    run(["arm-none-eabi-objcopy"] + args + [elf, out])
    return out


def check_program(failures, dwq, work, elf):
    what = os.path.basename(elf)
    base = os.path.join(work, what)
    src = oracle.convert(elf, base + ".coff", "--maker-style")
    outs = {}
    for opts in ([], ["--reloc"]):
        tag = "".join(opts)
        first, second = base + tag + ".c1.coff", base + tag + ".c2.coff"
        for out in (first, second):
            p = run([dwq, "condense"] + opts + [src, out], ok=(0, 1))
            if p.returncode or "does not match" in p.stderr:
                failures.append("%s: condense %s: status %d\n%s" % (what, tag, p.returncode, p.stderr))
                return
        if without_time_stamp(first) != without_time_stamp(second):
            failures.append("%s: condensing twice %s gives different bytes" % (what, tag))
        outs[tag] = first
    for tag, out in outs.items():
        for cmd in ("functions", "globals"):
            a, b = run([dwq, cmd, src]).stdout, run([dwq, cmd, out]).stdout
            if a != b:
                failures.append("%s: %s differ after condense %s" % (what, cmd, tag))
        check_lines(failures, what, lines_of(dwq, src), lines_of(dwq, out))
        if oracle.dwq_frames(dwq, out) != expected_frames(oracle.dwq_frames(dwq, src)):
            failures.append("%s: frames differ after condense %s" % (what, tag))
    back = put_back(elf, outs[""], base + ".condensed.elf")
    p = run(["arm-none-eabi-readelf", "--debug-dump=info,decodedline,frames-interp", back])
    if p.stderr or re.search(r"(?i)warning", p.stdout):
        failures.append("%s: readelf warns on the condensed sections:\n%s" % (what, p.stderr or p.stdout[:2000]))
    oracle.check_lines(failures, what + " (readelf)", dwq, outs[""], back)
    oracle.check_frames(failures, what + " (readelf)", dwq, outs[""], back)
    names = sorted(l.split()[0] for l in run([dwq, "functions", outs[""]]).stdout.splitlines())
    if readelf_functions(back) != names:
        failures.append("%s: readelf's functions differ from dwq's" % what)


COFF_CASES = {"coffdbg": [], "coffdbg_be": [], "coffdbg_thumb_first": [], "coffdbg_dsp": ["--dsp"],
              "coffdbg_dsp_be": ["--dsp"]}
SYMBOL = re.compile(r"^symbol \d+ (\S+) .* class (\d+) ")
RELOC = re.compile(r"^  reloc 0x[0-9a-f]+ 0x([0-9a-f]+) ")


def check_coff_case(failures, probe, dwq, work, case, opts):
    c, _ = coff_gen.DEBUG_CASES[case]()
    src = os.path.join(work, case + ".out")
    with open(src, "wb") as fh:
        fh.write(c if isinstance(c, bytes) else coff_gen.build(c))
    outs = [os.path.join(work, case + ".c%d.coff" % k) for k in (1, 2)]
    for out in outs:
        p = run([dwq] + opts + ["--coff-debug", "condense", "--reloc", src, out], ok=(0, 1))
        if p.returncode:
            failures.append("%s: condense: status %d\n%s" % (case, p.returncode, p.stderr))
            return
    if without_time_stamp(outs[0]) != without_time_stamp(outs[1]):
        failures.append("%s: condensing twice gives different bytes" % case)
    for cmd in ("functions", "globals", "lines", "frames"):
        want = run([dwq] + opts + ["--coff-debug", cmd, src]).stdout
        got = run([dwq] + opts + [cmd, outs[0]]).stdout
        if want != got or not want:
            failures.append("%s: %s after condensing differ from the import's" % (case, cmd))
    listing = run([probe] + opts + ["list", outs[0]]).stdout.splitlines()
    rtypes = {int(m.group(1), 16) for m in map(RELOC.match, listing) if m}
    missing = {0x11, 0x5000, 0x5001, 0x5002} - rtypes
    if missing:
        failures.append("%s: no relocations of types %s" % (case, sorted(missing)))
    left = [m.group(1) for m in map(SYMBOL.match, listing) if m and int(m.group(2)) in (100, 101, 10, 12, 15)]
    if left:
        failures.append("%s: symbolic debug symbols left: %s" % (case, left))


def main_coff(argv):
    probe, dwq, work = argv
    os.makedirs(work, exist_ok=True)
    failures, failed = [], 0
    for case, opts in COFF_CASES.items():
        before = len(failures)
        check_coff_case(failures, probe, dwq, work, case, opts)
        failed += len(failures) > before
    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (len(COFF_CASES) - failed, failed))
    return 1 if failures else 0


def main(argv):
    if len(argv) == 5 and argv[1] == "--coff":
        return main_coff(argv[2:])
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    if not all(shutil.which("arm-none-eabi-" + t) for t in ("readelf", "objcopy")):
        print("skipped: no arm-none-eabi-readelf or -objcopy")
        return 77
    dwq, work = argv[1], argv[2]
    os.makedirs(work, exist_ok=True)
    failures, failed = [], 0
    for elf in argv[3:]:
        before = len(failures)
        check_program(failures, dwq, work, elf)
        failed += len(failures) > before
    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (len(argv) - 3 - failed, failed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

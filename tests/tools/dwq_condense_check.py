#!/usr/bin/env python3
"""Checks `dwq condense` on gcc programs converted with --maker-style.

    dwq_condense_check.py DWQ WORKDIR ELF...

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
"""
import os
import re
import shutil
import sys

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


def main(argv):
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

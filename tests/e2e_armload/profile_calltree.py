#!/usr/bin/env python3
"""Profiles a call-counting kit program under armload -g and checks the report.

    profile_calltree.py --armload EXE --expected FILE --coff PROGRAM.coff
                        [--name NAME] [--source FILE]

The program is copied to a scratch directory as NAME.coff (default calltree), so the report
is NAME.vaa beside it; main is in the source file FILE (default NAME.c). The program prints
"calls FUNCTION COUNT" for the functions it counts. Checks:
- armload -g -q: status 0, stdout exactly the expected output, nothing on stderr (the debug
  information's warnings are not for a quiet run); the report's summary lines,
  its header (name column one wider than the longest name), rows by Exclusive descending
  (equal values by name), Exclusive <= Inclusive, and for every function the program counts,
  a Count equal to the program's own count.
- armload -g -g -q: the same stdout; the trace on stderr.
- armload -g -l with a directory where the report goes: "Cannot open file" and status 0;
  the program runs all the same (-g takes no -l) and no completion line is printed.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SUMMARY = [
    r"Program Name:   \S*{name}\.coff",
    r"Start Address:  [0-9a-f]{{8}} main, at line \d+, \"[^\"]*{source}\"",
    r"Stop Address:   [0-9a-f]{{8}}  \tC\$\$EXIT",
    r"Run Cycles:     [1-9]\d*",
    r"Profile Cycles: [1-9]\d*",
    r"BP Hits:        [1-9]\d*",
    r"",
    r"",
]
COLUMNS = ["Count", "Inclusive", "Incl-Max", "Exclusive", "Excl-Max", "Address", "Size"]


def run(exe, args, cwd):
    r = subprocess.run([exe] + args, cwd=cwd, capture_output=True, timeout=60)
    return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


def check_report(text, counts, fail, name, source):
    lines = text.split("\n")
    summary = [p.format(name=re.escape(name), source=re.escape(source)) for p in SUMMARY]
    for i, pat in enumerate(summary):
        if i >= len(lines) or not re.fullmatch(pat, lines[i]):
            fail("summary line %d: %r does not match %r" % (i + 1, lines[i] if i < len(lines) else None, pat))
    rows = [l for l in lines[len(SUMMARY) + 1:] if l]
    # C++ names hold blanks ("operator new", template arguments): the name column's width
    # comes from the header, the columns after it split on blanks.
    tail = "".join(" %9s " % c for c in COLUMNS) + " %9s" % "Full Name"
    head = lines[len(SUMMARY)] if len(lines) > len(SUMMARY) else ""
    width = len(head) - len(tail) - 2
    names = [r[:width].rstrip() for r in rows]
    if not names or width != 1 + max(len(n) for n in names):
        fail("name column of %d for the names %r" % (width, names[:5]))
    header = "%-*s  " % (width, "Name") + tail
    if head != header:
        fail("header %r, expected %r" % (head, header))
    table = {}
    order = []
    for r in rows:
        name, f = r[:width].rstrip(), r[width + 2:].split(None, 7)
        if len(f) != 8 or r[width - 1:width + 2] != "   " or not name:
            fail("row %r" % r)
            continue
        count, incl, excl = int(f[0]), int(f[1]), int(f[3])
        if excl > incl:
            fail("%s: exclusive %d above inclusive %d" % (name, excl, incl))
        table[name] = count
        order.append((-excl, name))
    if order != sorted(order):
        fail("rows not by exclusive cycles, then name: %r" % order)
    for name, n in counts.items():
        if table.get(name) != n:
            fail("%s: Count %r, the program counted %d" % (name, table.get(name), n))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--armload", required=True)
    ap.add_argument("--expected", required=True)
    ap.add_argument("--coff", required=True)
    ap.add_argument("--name", default="calltree")
    ap.add_argument("--source")
    a = ap.parse_args()
    source = a.source or a.name + ".c"
    with open(a.expected, encoding="latin-1") as f:
        want = f.read()
    counts = {m.group(1): int(m.group(2)) for m in re.finditer(r"^calls (\w+) (\d+)$", want, re.M)}
    problems = []
    fail = problems.append

    with tempfile.TemporaryDirectory() as work:
        coff = a.name + ".coff"
        shutil.copy(a.coff, os.path.join(work, coff))
        report = os.path.join(work, a.name + ".vaa")
        for opts in (["-g", "-q"], ["-g", "-g", "-q"]):
            if os.path.exists(report):
                os.unlink(report)
            status, out, err = run(a.armload, opts + [coff], work)
            tag = " ".join(opts)
            if "Sanitizer" in err or "runtime error" in err:
                fail("%s: sanitizer report:\n%s" % (tag, err[-4000:]))
            if status != 0:
                fail("%s: status %d" % (tag, status))
            if out != want:
                fail("%s: stdout differs:\n%s" % (tag, out))
            if opts == ["-g", "-q"] and err:
                fail("%s: stderr:\n%s" % (tag, err[-4000:]))
            if not os.path.exists(report):
                fail("%s: no report" % tag)
                continue
            with open(report, encoding="latin-1") as f:
                check_report(f.read(), counts, lambda m: fail("%s: %s" % (tag, m)), a.name, source)
            trace = "push_and_pop(" in err and "] main pushed" in err and "(call to 0x" in err
            if trace != (opts.count("-g") == 2):
                fail("%s: trace on stderr: %s" % (tag, trace))

        # -g runs the program itself: -l does not stop it, and no completion line follows.
        os.unlink(report)
        os.mkdir(report)
        status, out, err = run(a.armload, ["-g", "-l", coff], work)
        if status != 0 or 'Cannot open file: "%s.vaa"\n' % a.name not in err:
            fail("report in place of a directory: status %d, stderr:\n%s" % (status, err[-2000:]))
        if "Profile data saved" in err:
            fail("a report that was not written is reported as saved")
        if want not in out or "NORMAL COMPLETION" in out:
            fail("-g -l: stdout:\n%s" % out)

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

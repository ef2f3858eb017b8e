#!/usr/bin/env python3
"""Profiles the call-counting kit program under armload -g and checks the report.

    profile_calltree.py --armload EXE --expected FILE --coff PROGRAM.coff

The program is copied to a scratch directory as calltree.coff, so the report is
calltree.vaa beside it. Checks:
- armload -g -q: status 0, stdout exactly the expected output; the report's summary lines,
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
    r"Program Name:   \S+calltree\.coff",
    r"Start Address:  [0-9a-f]{8} main, at line \d+, \"[^\"]*calltree\.c\"",
    r"Stop Address:   [0-9a-f]{8}  \tC\$\$EXIT",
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


def check_report(text, counts, fail):
    lines = text.split("\n")
    for i, pat in enumerate(SUMMARY):
        if i >= len(lines) or not re.fullmatch(pat, lines[i]):
            fail("summary line %d: %r does not match %r" % (i + 1, lines[i] if i < len(lines) else None, pat))
    rows = [l for l in lines[len(SUMMARY) + 1:] if l]
    names = [r.split()[0] for r in rows]
    width = 1 + max(len(n) for n in names)
    header = "%-*s  " % (width, "Name") + "".join(" %9s " % c for c in COLUMNS) + " %9s" % "Full Name"
    if lines[len(SUMMARY)] != header:
        fail("header %r, expected %r" % (lines[len(SUMMARY)], header))
    table = {}
    order = []
    for r in rows:
        f = r.split()
        if len(f) != 9 or r[width:width + 2] != "  " or r[:width].rstrip() != f[0]:
            fail("row %r" % r)
            continue
        name, count, incl, _, excl, _ = f[0], int(f[1]), int(f[2]), f[3], int(f[4]), f[5]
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
    a = ap.parse_args()
    with open(a.expected, encoding="latin-1") as f:
        want = f.read()
    counts = {m.group(1): int(m.group(2)) for m in re.finditer(r"^calls (\w+) (\d+)$", want, re.M)}
    problems = []
    fail = problems.append

    with tempfile.TemporaryDirectory() as work:
        shutil.copy(a.coff, os.path.join(work, "calltree.coff"))
        report = os.path.join(work, "calltree.vaa")
        for opts in (["-g", "-q"], ["-g", "-g", "-q"]):
            if os.path.exists(report):
                os.unlink(report)
            status, out, err = run(a.armload, opts + ["calltree.coff"], work)
            tag = " ".join(opts)
            if "Sanitizer" in err or "runtime error" in err:
                fail("%s: sanitizer report:\n%s" % (tag, err[-4000:]))
            if status != 0:
                fail("%s: status %d" % (tag, status))
            if out != want:
                fail("%s: stdout differs:\n%s" % (tag, out))
            if not os.path.exists(report):
                fail("%s: no report" % tag)
                continue
            with open(report, encoding="latin-1") as f:
                check_report(f.read(), counts, lambda m: fail("%s: %s" % (tag, m)))
            trace = "push_and_pop(" in err and "] main pushed" in err and "(call to 0x" in err
            if trace != (opts.count("-g") == 2):
                fail("%s: trace on stderr: %s" % (tag, trace))

        # -g runs the program itself: -l does not stop it, and no completion line follows.
        os.unlink(report)
        os.mkdir(report)
        status, out, err = run(a.armload, ["-g", "-l", "calltree.coff"], work)
        if status != 0 or 'Cannot open file: "calltree.vaa"\n' not in err:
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

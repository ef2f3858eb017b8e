#!/usr/bin/env python3
"""Runs one runtime test program under each runner it is given and checks the verdict.

    run_runtime.py [--qemu QEMU --qemu-cpu CPU --twin FILE]
                   [--armofload EXE [--core-opt OPT]... --elf FILE]
                   [--armload EXE --coff FILE] [--timeout SECONDS]

Every run happens in a fresh empty directory, must end with status 0, print no sanitizer
report and end its output with "N passed, 0 failed" (N > 0); all runs must print the same.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

VERDICT = re.compile(r"([0-9]+) passed, 0 failed")


def run(cmd, timeout):
    work = tempfile.mkdtemp(prefix="runtime_")
    try:
        r = subprocess.run(cmd, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")
    except subprocess.TimeoutExpired as e:
        return None, (e.stdout or b"").decode("latin-1"), (e.stderr or b"").decode("latin-1")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qemu")
    ap.add_argument("--qemu-cpu")
    ap.add_argument("--twin")
    ap.add_argument("--armofload")
    ap.add_argument("--core-opt", action="append", default=[])
    ap.add_argument("--elf")
    ap.add_argument("--armload")
    ap.add_argument("--coff")
    ap.add_argument("--timeout", type=float, default=60)
    a = ap.parse_args()

    runs = []
    if a.qemu:
        runs.append(("qemu-arm", [a.qemu, "-cpu", a.qemu_cpu, os.path.abspath(a.twin)]))
    if a.armofload:
        runs.append(("armofload", [os.path.abspath(a.armofload), "-q"] + a.core_opt + [os.path.abspath(a.elf)]))
    if a.armload:
        runs.append(("armload", [os.path.abspath(a.armload), "-q", os.path.abspath(a.coff)]))
    if not runs:
        ap.error("no runner given")

    problems = []
    outputs = []
    for name, cmd in runs:
        status, out, err = run(cmd, a.timeout)
        what = "%s (%s)" % (name, " ".join(cmd))
        lines = out.splitlines()
        last = lines[-1] if lines else ""
        m = VERDICT.fullmatch(last)
        if status is None:
            problems.append("%s: no end within %g s" % (what, a.timeout))
        elif status != 0:
            problems.append("%s: exit status %d" % (what, status))
        if "Sanitizer" in err or "runtime error" in err:
            problems.append("%s: sanitizer report" % what)
        if not m or int(m.group(1)) == 0:
            problems.append("%s: the last line is not \"N passed, 0 failed\": %r" % (what, last))
        if problems:
            sys.stdout.write("--- %s stdout\n%s--- %s stderr\n%s" % (name, out, name, err))
        outputs.append((name, out))
        print("%s: %s" % (name, last))
    for name, out in outputs[1:]:
        if out != outputs[0][1]:
            problems.append("%s prints other than %s" % (name, outputs[0][0]))
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

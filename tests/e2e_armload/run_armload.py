#!/usr/bin/env python3
"""Runs one program under armload in a scratch directory and checks its output.

    run_armload.py --armload EXE [--expected FILE] [--ends exit|loop|undef|noexit]
                   [--env NAME=VALUE]... [--convert ELF2VQCOFF --convert-args "..."]
                   [--status N] [--contains TEXT]... [--loader-opt OPT]...
                   -- PROGRAM [ARGS...]

--convert makes the program from an ELF file with the converter first (PROGRAM is then the
ELF). --ends gives the expected end: exit (status 0, exact output), loop and noexit (the
time limit ends it: status 1), undef (abnormal completion: status 1). A sanitizer report or
a run that outlives its time is a failure.
"""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--armload", required=True)
    ap.add_argument("--expected")
    ap.add_argument("--ends", default="exit")
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--convert")
    ap.add_argument("--convert-args", default="")
    ap.add_argument("--status", type=int)
    ap.add_argument("--contains", action="append", default=[])
    ap.add_argument("--loader-opt", action="append", default=[])
    ap.add_argument("--quiet", type=int, default=1)
    ap.add_argument("cmd", nargs="+")
    a = ap.parse_args()

    prog, args = a.cmd[0], a.cmd[1:]
    if os.path.exists(prog):
        prog = os.path.abspath(prog)
    with tempfile.TemporaryDirectory() as work:
        if a.convert:
            out = os.path.join(work, os.path.basename(prog).replace(".out", "") + ".coff")
            subprocess.run([sys.executable, a.convert] + shlex.split(a.convert_args) + [prog, out],
                           check=True)
            prog = out
        opts = list(a.loader_opt)
        if a.quiet:
            opts.insert(0, "-q")
        status = a.status
        if a.ends in ("loop", "noexit"):
            opts += ["-t", "2"]
            status = 1 if status is None else status
        elif a.ends == "undef":
            status = 1 if status is None else status
        elif status is None:
            status = 0
        env = dict(os.environ)
        for e in a.env:
            k, _, v = e.partition("=")
            env[k] = v
        cmd = [a.armload] + opts + [prog] + args
        try:
            r = subprocess.run(cmd, cwd=work, env=env, capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            print("armload did not end: " + " ".join(cmd))
            return 1
    out = r.stdout.decode("latin-1")
    err = r.stderr.decode("latin-1")
    ok = True
    if "Sanitizer" in err or "runtime error" in err:
        print("sanitizer report:\n" + err)
        ok = False
    if r.returncode != status:
        print("status %d, expected %d" % (r.returncode, status))
        ok = False
    if a.expected:
        with open(a.expected, encoding="latin-1") as f:
            want = f.read()
        if a.ends == "exit" and a.quiet and out != want:
            print("stdout differs")
            ok = False
        elif not out.startswith(want):
            print("stdout does not begin with the expected output")
            ok = False
    for t in a.contains:
        if t not in out + err:
            print("missing: %r" % t)
            ok = False
    if a.ends in ("loop", "noexit") and ">> OVERALL TIMED OUT" not in out:
        print("no time-out message")
        ok = False
    if a.ends == "undef" and ">> ABNORMAL COMPLETION" not in out:
        print("no abnormal completion")
        ok = False
    if not ok:
        print("command: " + " ".join(cmd))
        print("--- stdout\n" + out + "--- stderr\n" + err)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs a loader (armofload or armload) once as a user would and checks what it printed and how it ended.

run_case.py --exe LOADER [checks...] -- ARG...

The run happens in a fresh temporary directory (programs that create files leave nothing
behind). Every check that fails is reported; the exit status is 1 when any failed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--env", action="append", default=[], help="NAME=VALUE for the run")
    p.add_argument("--status", type=int, default=0, help="expected exit status")
    p.add_argument("--stdout-file", help="stdout must equal this file")
    p.add_argument("--stdout-prefix-file", help="stdout must start with this file")
    p.add_argument("--same-as", metavar="CMD,ARG,...",
                   help="stdout must equal the stdout of this comma-separated command")
    p.add_argument("--stdout-has", action="append", default=[])
    p.add_argument("--stderr-has", action="append", default=[])
    p.add_argument("--stdout-lacks", action="append", default=[])
    p.add_argument("--stderr-lacks", action="append", default=[])
    p.add_argument("--stdout-empty", action="store_true")
    p.add_argument("--truncate", nargs=2, metavar=("FILE", "BYTES"),
                   help="copy FILE cut to BYTES bytes into the run directory as cut.out")
    p.add_argument("--timeout", type=float, default=60)
    p.add_argument("args", nargs="*")
    a = p.parse_args()

    env = dict(os.environ)
    for kv in a.env:
        k, _, v = kv.partition("=")
        env[k] = v

    failures = []
    with tempfile.TemporaryDirectory(prefix="e2e_armofload_") as tmp:
        if a.truncate:
            with open(a.truncate[0], "rb") as f:
                data = f.read(int(a.truncate[1]))
            with open(os.path.join(tmp, "cut.out"), "wb") as f:
                f.write(data)
        cmd = [a.exe] + a.args
        try:
            r = subprocess.run(cmd, cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=a.timeout)
        except subprocess.TimeoutExpired:
            print(f"FAIL: no end within {a.timeout} s: {cmd}")
            return 1
        out = r.stdout.decode("latin-1")
        err = r.stderr.decode("latin-1")

        if r.returncode != a.status:
            failures.append(f"exit status {r.returncode}, expected {a.status}")
        if a.stdout_file:
            want = open(a.stdout_file, "rb").read().decode("latin-1")
            if out != want:
                failures.append(f"stdout differs from {a.stdout_file}")
        if a.stdout_prefix_file:
            want = open(a.stdout_prefix_file, "rb").read().decode("latin-1")
            if not out.startswith(want):
                failures.append(f"stdout does not start with {a.stdout_prefix_file}")
        if a.same_as:
            tw = subprocess.run(a.same_as.split(","), cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=a.timeout)
            if tw.stdout.decode("latin-1") != out:
                failures.append(f"stdout differs from that of {a.same_as}:\n{tw.stdout!r}")
        for t in a.stdout_has:
            if t not in out:
                failures.append(f"stdout lacks {t!r}")
        for t in a.stdout_lacks:
            if t in out:
                failures.append(f"stdout has {t!r}")
        for t in a.stderr_has:
            if t not in err:
                failures.append(f"stderr lacks {t!r}")
        for t in a.stderr_lacks:
            if t in err:
                failures.append(f"stderr has {t!r}")
        if a.stdout_empty and out:
            failures.append("stdout is not empty")

    if failures:
        print("command:", " ".join(cmd))
        print("---- stdout\n" + out + "---- stderr\n" + err + "----")
        for f in failures:
            print("FAIL:", f)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

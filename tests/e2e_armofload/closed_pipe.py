#!/usr/bin/env python3
"""Runs a loader with its stdout on a pipe that the reader closes after the first line.

closed_pipe.py --exe LOADER -- ARG...

The loader must end as any writer to a closed pipe does (killed by SIGPIPE: status 141 in
a shell), quietly: no fault report of the simulated target on stderr.
"""
import argparse
import signal
import subprocess
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("args", nargs="+")
    a = p.parse_args()
    cmd = [a.exe] + a.args
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    first = proc.stdout.readline()
    proc.stdout.close()
    try:
        err = proc.stderr.read().decode("latin-1")
        status = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        print("FAIL: the loader went on after its reader had gone:", " ".join(cmd))
        return 1
    problems = []
    if not first:
        problems.append("no first line")
    if status != -signal.SIGPIPE:
        problems.append("status %d, expected death by SIGPIPE (%d)" % (status, -signal.SIGPIPE))
    if err:
        problems.append("stderr not empty: %r" % err)
    for f in problems:
        print("FAIL:", f)
    if problems:
        print("command:", " ".join(cmd))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

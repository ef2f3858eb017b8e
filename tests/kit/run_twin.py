#!/usr/bin/env python3
"""Runs one target program under qemu-arm and compares its standard output.

    run_twin.py --qemu QEMU --cpu CPU --expected FILE --ends exit|loop|undef|noexit
                [--cio-host HOST.py] [--env NAME=VALUE]... [--timeout SECONDS]
                -- PROGRAM [ARG...]

The run happens in a fresh temporary directory, which must be empty afterwards.

Without --cio-host PROGRAM is a semihosted twin: 'exit' and 'noexit' programs must end
with status 0 (a twin always has an exit), 'loop' ones must still be running after
--timeout seconds, 'undef' ones must die of SIGILL.

With --cio-host PROGRAM is built for our loaders and runs under HOST.py (qemu's gdb stub
serving the C I/O protocol): 'exit' programs must reach C$$EXIT, 'loop' ones must time out,
'undef' ones must stop on SIGILL, 'noexit' ones are refused for their missing symbols.
"""
import argparse
import difflib
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile


def no_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qemu", required=True)
    ap.add_argument("--cpu", required=True)
    ap.add_argument("--expected", required=True)
    ap.add_argument("--ends", choices=["exit", "loop", "undef", "noexit"], default="exit")
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--timeout", type=float, default=2.0)
    ap.add_argument("--cio-host")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    cmd = a.command[1:] if a.command[:1] == ["--"] else a.command
    if not cmd:
        ap.error("no program")

    env = dict(os.environ)
    for e in a.env:
        name, _, value = e.partition("=")
        env[name] = value

    work = tempfile.mkdtemp(prefix="kit_twin_")
    try:
        if a.cio_host:
            host_limit = a.timeout if a.ends == "loop" else 100.0
            full = [sys.executable, a.cio_host, "--qemu", a.qemu, "--cpu", a.cpu,
                    "--timeout", str(host_limit)] + cmd
        else:
            full = [a.qemu, "-cpu", a.cpu] + cmd
        p = subprocess.Popen(full, cwd=work, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, preexec_fn=no_core_dumps)
        limit = a.timeout if a.ends == "loop" and not a.cio_host else 120.0
        timed_out = False
        try:
            out, err = p.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            timed_out = True
            p.kill()
            out, err = p.communicate()
        leftovers = os.listdir(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    problems = []
    errtext = err.decode("utf-8", "replace")
    if a.cio_host:
        marker = {"exit": None, "loop": ">> timed out", "undef": ">> stopped with T04",
                  "noexit": "no C$$IO$$"}[a.ends]
        if timed_out:
            problems.append("the C I/O host did not end")
        elif marker is None and p.returncode != 0:
            problems.append("status %d: the program did not reach C$$EXIT" % p.returncode)
        elif marker is not None and (p.returncode != 1 or marker not in errtext):
            problems.append("status %d, expected 1 and %r on stderr" % (p.returncode, marker))
    elif a.ends == "loop":
        if not timed_out:
            problems.append("ended (status %d) instead of looping" % p.returncode)
    elif timed_out:
        problems.append("did not end within %g s" % limit)
    elif a.ends == "undef":
        if p.returncode != -signal.SIGILL:
            problems.append("status %d, expected death by SIGILL" % p.returncode)
    elif p.returncode != 0:
        problems.append("status %d, expected 0" % p.returncode)

    with open(a.expected, encoding="utf-8") as f:
        want = f.read()
    got = out.decode("utf-8", "replace")
    if got != want:
        diff = difflib.unified_diff(want.splitlines(True), got.splitlines(True),
                                    "expected", "qemu-arm stdout")
        problems.append("stdout differs:\n" + "".join(diff))
    if leftovers:
        problems.append("files left in the working directory: %s" % ", ".join(leftovers))

    if problems:
        sys.stderr.write(errtext)
        for pr in problems:
            print("FAIL: " + pr)
        return 1
    print("ok: %s" % " ".join(cmd))
    return 0


if __name__ == "__main__":
    sys.exit(main())

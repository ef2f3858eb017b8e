#!/usr/bin/env python3
"""Runs one target program under qemu-arm and compares its standard output.

    run_twin.py --qemu QEMU --cpu CPU --expected FILE --ends exit|loop|undef|noexit
                [--cio-host HOST.py] [--env NAME=VALUE]... [--timeout SECONDS]
                -- PROGRAM [ARG...]

The run happens in a fresh temporary directory, which must be empty afterwards.

Without --cio-host PROGRAM is a semihosted twin: 'exit' and 'noexit' programs must end
with status 0 (a twin always has an exit), 'undef' ones must die of SIGILL.

With --cio-host PROGRAM is built for our loaders and runs under HOST.py (qemu's gdb stub
serving the C I/O protocol): 'exit' programs must reach C$$EXIT, 'undef' ones must stop
on SIGILL, 'noexit' ones are refused for their missing symbols.

Either way 'loop' programs must print their expected output and still run --timeout
seconds later; the whole process group is then killed.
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
import threading
import time


def no_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


LIMIT = 120


def collect(p, loop_output, grace):
    """Output of p once it ends; for a looping program (loop_output given) once it has
    printed that much, and then still runs after grace seconds. Returns (stdout, stderr,
    still running)."""
    chunks = {"out": [], "err": []}

    def reader(stream, key):
        for block in iter(lambda: stream.read1(4096), b""):
            chunks[key].append(block)

    threads = [threading.Thread(target=reader, args=(p.stdout, "out")),
               threading.Thread(target=reader, args=(p.stderr, "err"))]
    for t in threads:
        t.start()
    deadline = time.monotonic() + LIMIT
    running = True
    while time.monotonic() < deadline:
        if p.poll() is not None:
            running = False
            break
        if loop_output is not None and len(b"".join(chunks["out"])) >= len(loop_output):
            time.sleep(grace)
            running = p.poll() is None
            break
        time.sleep(0.05)
    if p.poll() is None:
        os.killpg(p.pid, signal.SIGKILL)
    p.wait()
    for t in threads:
        t.join()
    return b"".join(chunks["out"]), b"".join(chunks["err"]), running


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qemu", required=True)
    ap.add_argument("--cpu", required=True)
    ap.add_argument("--expected", required=True)
    ap.add_argument("--ends", choices=["exit", "loop", "undef", "noexit"], default="exit")
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--timeout", type=float, default=1.0,
                    help="how long a looping program must go on after its output")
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

    with open(a.expected, encoding="utf-8") as f:
        want = f.read()

    work = tempfile.mkdtemp(prefix="kit_twin_")
    try:
        if a.cio_host:
            full = [sys.executable, a.cio_host, "--qemu", a.qemu, "--cpu", a.cpu,
                    "--timeout", "100"] + cmd
        else:
            full = [a.qemu, "-cpu", a.cpu] + cmd
        # its own process group, so that a kill also ends the qemu under the C I/O host
        p = subprocess.Popen(full, cwd=work, env=env, start_new_session=True,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, preexec_fn=no_core_dumps)
        out, err, still_running = collect(p, want.encode("utf-8") if a.ends == "loop" else None,
                                          a.timeout)
        leftovers = os.listdir(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    problems = []
    errtext = err.decode("utf-8", "replace")
    if a.ends == "loop":
        if not still_running:
            problems.append("ended (status %s) instead of looping" % p.returncode)
    elif still_running:
        problems.append("did not end within %d s" % LIMIT)
    elif a.cio_host:
        marker = {"exit": None, "undef": ">> stopped with T04", "noexit": "no C$$IO$$"}[a.ends]
        if marker is None and p.returncode != 0:
            problems.append("status %d: the program did not reach C$$EXIT" % p.returncode)
        elif marker is not None and (p.returncode != 1 or marker not in errtext):
            problems.append("status %d, expected 1 and %r on stderr" % (p.returncode, marker))
    elif a.ends == "undef":
        if p.returncode != -signal.SIGILL:
            problems.append("status %d, expected death by SIGILL" % p.returncode)
    elif p.returncode != 0:
        problems.append("status %d, expected 0" % p.returncode)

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

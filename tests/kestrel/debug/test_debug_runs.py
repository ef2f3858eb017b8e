"""kestrel on calls.s with its debug information: the function profile of -prof, the call
and return hooks of -calls, and the program-cache conflict graph between the functions.

Usage: test_debug_runs.py KESTREL PROGRAM_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

kestrel, programs = sys.argv[1:3]
failures = []
tmp = tempfile.TemporaryDirectory()
NO_SITES = "WARNING: No CALL/RETURN information available"


def run(name, args):
    """kestrel on a copy of the program (the profiles go next to it); the result and the stem."""
    path = os.path.join(tmp.name, name + ".out")
    shutil.copy(os.path.join(programs, name + ".out"), path)
    r = subprocess.run([kestrel, *args, path], capture_output=True, text=True, timeout=60, cwd=tmp.name)
    if r.returncode != 0:
        failures.append("FAIL %s %s: status %d, %r %r" % (name, args, r.returncode, r.stdout[-400:],
                                                           r.stderr[-400:]))
    return r, path[:-4]


def read(path):
    try:
        with open(path) as fh:
            return fh.read()
    except OSError as ex:
        return "(%s)" % ex


# One row per function: main (once), work (twice), exit (once), write (never run, after the
# executed ones), then the code in no function.
FPROF = [("_main", "calls.c", "56", "1", "10"), ("_work", "calls.c", "32", "2", "12"),
         ("_exit", "rt.c", "8", "1", "1"), ("_write", "rt.c", "116", "0", "0"),
         ("UNKNOWN", "UNKNOWN", "0", "0", "0")]
for name in ("calls_dzv-a_le", "calls_dzv-a_be"):
    r, stem = run(name, ["-q", "-prof"])
    rows = read(stem + ".fprof").splitlines()
    got = [tuple(line.split("\t")[i] for i in (0, 1, 2, 4, 5)) for line in rows[1:]]
    if not rows or not rows[0].startswith("FUNCTION\tFILE\t") or got != FPROF:
        failures.append("FAIL %s -prof: function rows %s, want %s" % (name, got, FPROF))

    # The sites are hooked without changing the run: work still counts two calls.
    r, _ = run(name, ["-calls", "-print_regs"])
    if NO_SITES in r.stdout or "A04 [00000002]" not in r.stdout:
        failures.append("FAIL %s -calls: %r" % (name, r.stdout[:600]))

# main and work take turns in the program cache: the graph joins the two.
r, stem = run("calls_varzo_le", ["-prof", "-conflict_graph", "-icache", "1024", "32", "1"])
graph = read(stem + ".l1p")
if NO_SITES in r.stdout or not re.fullmatch(r"_main    // 64\n_work    // 32\n_work -- _main    // [1-9]\d*\n",
                                            graph):
    failures.append("FAIL calls_varzo_le -conflict_graph: %r %r" % (graph, r.stdout[:300]))

for f in failures:
    print(f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)

"""The fixed-point sets' program-fetch models answer plain cache hits in line; with the time
profile on they take the full model for every fetch. Both must give the same run: the same
status, output (the stamped command line aside), errors and files, on every DZV program that
tests/kestrel/asm assembles, under cache geometries that hit, miss and replace.

Usage: test_fetch_paths.py KESTREL ASM_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

kestrel, asm_dir = (os.path.abspath(a) for a in sys.argv[1:3])
GEOMETRIES = [
    "-icache 16K 32 1 -dcache 16K 32 2 wa -l2cache 64K 64 4",
    "-icache 1K 32 1 -dcache 1K 32 2 wa -l2cache 4K 64 2",
    "-icache 4K 64 2 -dcache 4K 32 1 nwa",
    "-icache 512 32 4",
]
STAMP = re.compile(rb"^\d{8}-\d\d:\d\d:\d\d: .*\n", re.M)


def run(prog, opts):
    """Status, output, errors and written files (the time profile's own aside) of one run."""
    work = tempfile.mkdtemp()
    try:
        shutil.copy(os.path.join(asm_dir, prog), work)
        r = subprocess.run([kestrel, *opts, prog], cwd=work, capture_output=True, timeout=120)
        files = {}
        for name in sorted(os.listdir(work)):
            if name != prog and not name.endswith(".tip"):
                with open(os.path.join(work, name), "rb") as fh:
                    files[name] = fh.read()
        return r.returncode, STAMP.sub(b"", r.stdout), r.stderr, files
    finally:
        shutil.rmtree(work)


# The long benchmark loops are left to the benchmark.
programs = sorted(p for p in os.listdir(asm_dir)
                  if p.endswith(".out") and "_dzv-" in p and not p.startswith("bench_"))
failures = []
for prog in programs:
    for geometry in GEOMETRIES:
        opts = geometry.split()
        in_line = run(prog, opts)
        full = run(prog, ["-time_prof", "1000"] + opts)
        if in_line != full:
            what = [k for k, a, b in zip(("status", "output", "errors", "files"), in_line, full) if a != b]
            failures.append("FAIL %s %s: %s differ" % (prog, geometry, ", ".join(what)))

for f in failures:
    print(f)
print("%d passed, %d failed" % (len(programs) * len(GEOMETRIES) - len(failures), len(failures)))
sys.exit(1 if failures or not programs else 0)

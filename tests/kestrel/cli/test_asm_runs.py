"""kestrel on the programs that tests/tools/dspasm.py assembled from tests/kestrel/asm/.

Usage: test_asm_runs.py KESTREL ASM_DIR VQCOFF_PY
"""
import os
import re
import subprocess
import sys

kestrel, asm_dir, vqcoff = sys.argv[1:4]
VERSIONS = {"dzv-a": 0x00, "dzv-b": 0x20, "dzv-f": 0x40, "varzo": 0x60, "lumen": 0xC0}
failures = []


def fail(name, msg):
    failures.append("FAIL %s: %s" % (name, msg))


def listing_counts(path):
    """Instructions and multi-cycle NOPs from the entry up to C$$EXIT, a straight line."""
    entry = exit_ = None
    rows = []
    with open(path) as fh:
        for line in fh:
            m = re.match(r"^([0-9a-f]{8}) ([0-9a-f]{4,8}) +[p.] (\S+(?: \d+)?) +\|", line)
            if m:
                rows.append((int(m.group(1), 16), m.group(3)))
            elif line.startswith("entry "):
                entry = int(line.split()[1], 16)
            elif line.startswith("symbol C$$EXIT "):
                exit_ = int(line.split()[2], 16)
    run = [what for addr, what in rows if entry <= addr < exit_]
    nops = {}
    for what in run:
        m = re.match(r"^~?nop (\d+)$", what)
        if m:
            nops[int(m.group(1))] = nops.get(int(m.group(1)), 0) + 1
    return len(run), nops


def report_counts(out):
    m = re.search(r"Insts\. executed \(nops & hdrs\): +(\d+)", out)
    nops = {int(n): int(c) for n, c in re.findall(r"^ +(\d) cycle +(\d+) ", out, re.M)}
    return (int(m.group(1)) if m else None), {n: c for n, c in nops.items() if c}


def run(name, args=()):
    path = os.path.join(asm_dir, name + ".out")
    r = subprocess.run([kestrel, *args, path], capture_output=True, text=True, timeout=120)
    return r


# NOP packets, then hello: the report counts what the listing lists.
for order in ("le", "be"):
    name = "nop_hello_dzv-a_" + order
    r = run(name)
    if r.returncode != 0 or not re.search(r"^hello\n", r.stdout, re.M):
        fail(name, "status %d, output %r %r" % (r.returncode, r.stdout[:200], r.stderr[:200]))
        continue
    want = listing_counts(os.path.join(asm_dir, name + ".lst"))
    got = report_counts(r.stdout)
    if got != want:
        fail(name, "report counts %s, listing %s" % (got, want))

# hello through the runtime: calls, a loop of loads and stores, the request built in memory.
# A configuration whose simulation loop this build lacks is left out until it has one.
for config in ("dzv-a_le", "dzv-a_be", "dzv-b_le", "dzv-f_le", "varzo_le", "lumen_le"):
    name = "hello_rt_" + config
    r = run(name, ["-q"])
    if "loop is not available in this build" in r.stderr:
        print("skipped %s: %s" % (name, r.stderr.strip()))
        continue
    if r.returncode != 0 or r.stdout != "hello\n":
        fail(name, "status %d, output %r %r" % (r.returncode, r.stdout[:200], r.stderr[:200]))

# The files carry what the loader needs, and the configuration in the version field.
for config, version in VERSIONS.items():
    name = "hello_rt_%s_le" % config
    r = subprocess.run([sys.executable, vqcoff, "dump", os.path.join(asm_dir, name + ".out")],
                       capture_output=True, text=True)
    out = r.stdout
    checks = [r"cpu 0x%02x" % version, r"entry point 0x0001[0-9a-f]{4}\n", r" \.text ", r" \.data ",
              r" \.bss ", r" C\$\$IO\$\$\n", r" C\$\$EXIT\n", r" __CIOBUF_\n", r"little-endian"]
    missing = [c for c in checks if not re.search(c, out)]
    if r.returncode != 0 or missing:
        fail(name, "dump lacks %s:\n%s%s" % (missing, out, r.stderr))

for f in failures:
    print(f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)

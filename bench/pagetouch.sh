#!/usr/bin/env bash
# On-demand memory: the kit's page-touch program (tests/programs/pagetouch.c) writing 2,000
# and 20,000 fresh 4 KiB pages one after another, under both loaders; then the two tiny files
# that ask for gigabytes of target memory (tests/tools/hostile_images.py), refused at load.
# Best wall time of RUNS (default 3) and the peak resident size; reported, never asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
RUNS=${RUNS:-3}

tree=$BUILD_DIR
if [ ! -f "$tree/CMakeCache.txt" ] || ! grep -q '^TARGET_PROGRAMS:BOOL=ON' "$tree/CMakeCache.txt"; then
    tree=$BUILD_DIR/armofload-bench
    cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTARGET_PROGRAMS=ON >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cmake --build "$tree" -j3 --target armofload armload arm_pagetouch_arm9e >"$work/log" 2>&1; then
    cat "$work/log" >&2
    exit 1
fi
python3 tests/tools/hostile_images.py "$work"

python3 - "$tree" "$work" "$RUNS" <<'PY'
import os, subprocess, sys

tree, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
ofl = os.path.join(tree, "armofload", "armofload")
al = os.path.join(tree, "arm_loader", "armload")
prog = os.path.join(tree, "programs", "pagetouch.arm9e")


def measure(cmd):
    """Best wall time and largest peak resident size (KiB) of RUNS runs, and the last status."""
    best, peak, status = None, 0, None
    for _ in range(runs):
        p = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + cmd, cwd=work, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        secs, kib = p.stderr.split()[-2:]
        best = float(secs) if best is None else min(best, float(secs))
        peak = max(peak, int(kib))
        status = p.returncode
    return best, peak, status


print(f"page touch (fresh 4 KiB pages, arm9e; best of {runs}):")
print(f"  {'loader':<10} {'pages':>7} {'seconds':>8} {'peak MiB':>9}")
for name, cmd in (("armofload", [ofl, "-q", prog + ".out"]), ("armload", [al, "-q", prog + ".coff"])):
    for pages in (2000, 20000):
        t, kib, st = measure(cmd + [str(pages)])
        print(f"  {name:<10} {pages:>7} {t:>8.2f} {kib / 1024:>9.1f}" + ("" if st == 0 else f"  (status {st})"))
print("too much target memory asked (refused at load, status 1 expected):")
for name, cmd in (("armofload", [ofl, "-q", "-l", "load18.elf"]), ("armload", [al, "-q", "-l", "bss15.coff"])):
    t, kib, st = measure(cmd)
    print(f"  {name:<10} {cmd[-1]:<12} {t:>6.2f} s {kib / 1024:>7.1f} MiB peak, status {st}")
PY

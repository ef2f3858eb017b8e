#!/usr/bin/env bash
# armload -g beside a plain armload run of the same -O0 CPU-bound programs (sorting with a
# sift function called per element, and the call-counting kit program scaled by repetition
# of its work): wall time of each, the profiler's slowdown, and its breakpoint hits per
# second. Figures are reported, never asserted.
#
# RUNS (default 3) repetitions of each timing (best kept); ROUNDS (default 4) for sort.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
RUNS=${RUNS:-3}
ROUNDS=${ROUNDS:-4}

armload=$(realpath -m "$BUILD_DIR/arm_loader/armload")
if [ ! -x "$armload" ]; then
    cmake --build "$BUILD_DIR" -j3 --target armload >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
k=target
build() { # name source...
    local name=$1
    shift
    arm-none-eabi-gcc -marm -march=armv4t -mfloat-abi=soft -std=gnu99 -O0 -gdwarf-2 -gstrict-dwarf \
        -ffunction-sections -fdata-sections -I$k -Ibench/programs $k/crt0.S $k/cio.c "$@" \
        -nostartfiles -T $k/link.ld -Wl,--gc-sections -o "$work/$name.out"
    python3 tests/tools/elf2vqcoff.py --debug --maker-style --timestamp 0 "$work/$name.out" "$work/$name.coff"
}
build sort bench/programs/sort.c
build calltree tests/programs/calltree.c

python3 - "$armload" "$work" "$RUNS" "$ROUNDS" <<'PY'
import re, subprocess, sys, time

armload, work, runs, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

def best(cmd):
    t, err = None, ""
    for _ in range(runs):
        s = time.perf_counter()
        r = subprocess.run(cmd, cwd=work, capture_output=True, text=True, errors="replace")
        d = time.perf_counter() - s
        if r.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr[-2000:]))
        t, err = (d, r.stderr) if t is None or d < t else (t, err)
    return t, err

print("%-10s %10s %10s %9s %10s %12s" % ("program", "plain s", "-g s", "slowdown", "BP hits", "hits/s"))
for name, args in (("sort", [rounds]), ("calltree", [])):
    coff = "%s.coff" % name
    plain, _ = best([armload, "-q", coff] + args)
    prof, err = best([armload, "-g", coff] + args)
    m = re.search(r"Hits = (\d+)", err)
    hits = int(m.group(1)) if m else 0
    print("%-10s %10.3f %10.3f %8.1fx %10d %12.0f" % (name, plain, prof, prof / plain, hits, hits / prof))
PY

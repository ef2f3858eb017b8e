#!/usr/bin/env bash
# The benchmark program set (bench/programs/: bit manipulation, CRC, matrix, sorting, state
# machines, an interpreter, string search, fixed-point filters) on every core variant, under
# armofload and armload, beside qemu-arm running each program's rdimon twin and the same C
# built for the host. Then the load time of a 4 MiB section. Figures are reported, never
# asserted.
#
# Instructions: the simulator's count (armofload_count, 64 bits). MIPS: that count over the
# best wall time of plain `-q` runs, load and exit included. "/qemu": the loader's time over
# qemu-arm's; "/native": the loader's time over the host build's time for the same rounds
# (measured over NATIVE_X times the rounds, divided back). Geometric means per core.
#
# RUNS (default 3) repetitions of each timing; SCALE (default 1) multiplies every program's
# default rounds; NATIVE_X (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
RUNS=${RUNS:-3}
SCALE=${SCALE:-1}
NATIVE_X=${NATIVE_X:-20}

PROGRAMS="bits crc matrix sort statemachine interp search fixfilter"
VARIANTS="arm7 arm7t arm9e thumb2"

targets="armofload armload armofload_count arm_bigdata_arm9e"
for p in $PROGRAMS; do
    for v in $VARIANTS; do targets="$targets arm_bench_${p}_${v}"; done
done

tree=$BUILD_DIR
if [ ! -f "$tree/CMakeCache.txt" ] || ! grep -q '^TARGET_PROGRAMS:BOOL=ON' "$tree/CMakeCache.txt"; then
    tree=$BUILD_DIR/armofload-bench
    cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTARGET_PROGRAMS=ON >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2086
if ! cmake --build "$tree" -j3 --target $targets >"$work/log" 2>&1; then
    cat "$work/log" >&2
    exit 1
fi
for p in $PROGRAMS; do
    cc -O2 -o "$work/$p" "bench/programs/$p.c"
done

python3 - "$tree" "$work" "$RUNS" "$SCALE" "$NATIVE_X" "$PROGRAMS" "$VARIANTS" <<'EOF'
import math, os, re, shutil, subprocess, sys, time

tree, work = sys.argv[1], sys.argv[2]
runs, scale, native_x = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
programs, variants = sys.argv[6].split(), sys.argv[7].split()
ofl = os.path.join(tree, "armofload", "armofload")
al = os.path.join(tree, "arm_loader", "armload")
counter = os.path.join(tree, "bench", "armofload_count")
progs = os.path.join(tree, "programs")
qemu = shutil.which("qemu-arm")
CORE = {"arm7": "arm7", "arm7t": "arm7", "arm9e": "arm9e", "thumb2": "thumb2"}
QEMU_CPU = {"arm7": "arm926", "arm7t": "arm926", "arm9e": "arm926", "thumb2": "cortex-a8"}
DEFAULT = {}

def core_args(v):
    return [] if CORE[v] == "arm9e" else ["-n", CORE[v]]

def best(cmd):
    t, out = None, None
    for _ in range(runs):
        t0 = time.perf_counter()
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        dt = time.perf_counter() - t0
        t = dt if t is None else min(t, dt)
        out = p
    return t, out

def result(p):
    m = re.search(rb"^\w+: (\d+) rounds, checksum ([0-9a-f]+)$", p.stdout, re.M)
    return (int(m.group(1)), m.group(2).decode()) if m and p.returncode == 0 else None

def gmean(xs):
    xs = [x for x in xs if x and x > 0]
    return math.exp(sum(map(math.log, xs)) / len(xs)) if xs else None

def fmt(x, spec):
    return "-" if x is None else format(x, spec)

# Rounds: each program's default, times SCALE (the host build reports the default).
rounds, native = {}, {}
for p in programs:
    r = result(subprocess.run([os.path.join(work, p)], stdout=subprocess.PIPE))
    rounds[p] = r[0] * scale
    t, out = best([os.path.join(work, p), str(rounds[p] * native_x)])
    native[p] = t / native_x

print(f"Benchmark program set; best of {runs} wall times, load and exit included; "
      f"native: host cc -O2 over {native_x}x the rounds")
head = (f"{'program':<13} {'variant':<7} {'Minsns':>8} {'armofload s':>11} {'MIPS':>7} "
        f"{'armload s':>9} {'MIPS':>7} {'qemu s':>7} {'ofl/qemu':>8} {'al/qemu':>8} "
        f"{'native ms':>9} {'ofl/native':>10}")
rows = []
for v in variants:
    print()
    print(head)
    for p in programs:
        elf = os.path.join(progs, f"bench_{p}.{v}.out")
        coff = os.path.join(progs, f"bench_{p}.{v}.coff")
        twin = os.path.join(progs, f"bench_{p}.{v}.rdimon")
        arg = [str(rounds[p])]
        c = subprocess.run([counter, "-q"] + core_args(v) + [elf] + arg,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        m = re.search(rb"armofload_count: (\d+) instructions", c.stderr)
        insts = int(m.group(1)) if m else 0
        t_ofl, r_ofl = best([ofl, "-q"] + core_args(v) + [elf] + arg)
        t_al, r_al = best([al, "-q", coff] + arg)
        want = result(r_ofl)
        note = ""
        if want is None:
            note += "  (armofload run failed)"
        if result(r_al) != want:
            note += "  (armload differs)"
        t_q = None
        if qemu and os.path.exists(twin):
            t_q, r_q = best([qemu, "-cpu", QEMU_CPU[v], twin] + arg)
            if result(r_q) != want:
                note += "  (qemu-arm differs)"
        row = {"core": CORE[v], "mips_ofl": insts / t_ofl / 1e6, "mips_al": insts / t_al / 1e6,
               "ofl_q": t_ofl / t_q if t_q else None, "al_q": t_al / t_q if t_q else None,
               "ofl_n": t_ofl / native[p]}
        rows.append(row)
        print(f"{p:<13} {v:<7} {insts / 1e6:>8.1f} {t_ofl:>11.3f} {row['mips_ofl']:>7.1f} "
              f"{t_al:>9.3f} {row['mips_al']:>7.1f} {fmt(t_q, '7.3f'):>7} "
              f"{fmt(row['ofl_q'], '8.2f'):>8} {fmt(row['al_q'], '8.2f'):>8} "
              f"{native[p] * 1000:>9.2f} {row['ofl_n']:>10.1f}{note}")

print()
print("Geometric means per core (arm7 holds the arm7 and arm7t variants)")
print(f"{'core':<7} {'armofload MIPS':>14} {'armload MIPS':>12} {'ofl/qemu':>8} {'al/qemu':>8} "
      f"{'ofl/native':>10}")
for core in ("arm7", "arm9e", "thumb2"):
    rs = [r for r in rows if r["core"] == core]
    if not rs:
        continue
    g = {k: gmean([r[k] for r in rs]) for k in ("mips_ofl", "mips_al", "ofl_q", "al_q", "ofl_n")}
    print(f"{core:<7} {fmt(g['mips_ofl'], '14.1f')} {fmt(g['mips_al'], '12.1f')} "
          f"{fmt(g['ofl_q'], '8.2f')} {fmt(g['al_q'], '8.2f')} {fmt(g['ofl_n'], '10.1f')}")

big = os.path.join(progs, "bigdata.arm9e")
print()
for name, cmd in (("armload", [al, "-q", "-l", big + ".coff"]), ("armofload", [ofl, "-q", "-l", big + ".out"])):
    t, p = best(cmd)
    print(f"load of a 4 MiB section ({name} -l): {t:.3f} s" + ("" if p.returncode == 0 else "  (failed)"))
EOF

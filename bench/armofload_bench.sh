#!/usr/bin/env bash
# armofload on the kit's CPU-bound program (tests/programs/crunch.c) for each core, beside
# qemu-arm running the program's rdimon twin in the same run; then the start-up time and the
# peak resident size of a trivial program (hello). The figures are reported, never asserted.
#
# Instructions are the simulator's own count of executed instructions (armofload_count:
# armofload that prints the count at exit); MIPS divides it by the best wall time of plain
# `armofload -q` runs, load and exit included. qemu-arm runs the twin, whose start-up code
# differs a little from the kit's: its column is the same instruction count over qemu-arm's
# best wall time, and "x qemu" is qemu-arm's time over ours (above 1: faster than qemu-arm).
#
# ROUNDS (default 300) scales the CPU-bound work, RUNS (default 3) the repetitions of each
# timing, START_RUNS (default 20) those of the start-up measurement.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
ROUNDS=${ROUNDS:-300}
RUNS=${RUNS:-3}
START_RUNS=${START_RUNS:-20}

# core, program variant
ROWS="arm7:arm7 arm9e:arm9e thumb2:thumb2"

targets="armofload armofload_count"
for row in $ROWS; do targets="$targets arm_crunch_${row#*:}"; done
targets="$targets arm_hello_arm9e"

# The programs need TARGET_PROGRAMS; a tree built without them gets a side tree.
tree=$BUILD_DIR
if [ ! -f "$tree/CMakeCache.txt" ] || ! grep -q '^TARGET_PROGRAMS:BOOL=ON' "$tree/CMakeCache.txt"; then
    tree=$BUILD_DIR/armofload-bench
    cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTARGET_PROGRAMS=ON >/dev/null
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# shellcheck disable=SC2086
if ! cmake --build "$tree" -j3 --target $targets >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi

python3 - "$tree" "$ROUNDS" "$RUNS" "$START_RUNS" $ROWS <<'EOF'
import os, re, resource, shutil, subprocess, sys, time

tree, rounds, runs, start_runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rows = [r.split(":") for r in sys.argv[5:]]
loader = os.path.join(tree, "armofload", "armofload")
counter = os.path.join(tree, "bench", "armofload_count")
progs = os.path.join(tree, "programs")
qemu = shutil.which("qemu-arm")

def core_args(core):
    return [] if core == "arm9e" else ["-n", core]

def timed(cmd):
    t0 = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - t0, p

def best(cmd):
    out, t = None, None
    for _ in range(runs):
        dt, p = timed(cmd)
        t = dt if t is None else min(t, dt)
        out = p
    return t, out

def checksum(text):
    m = re.search(rb"failures (\d+), checksum ([0-9a-f]+)", text)
    return m.group(0).decode() if m else None

print(f"CPU-bound program: crunch {rounds} rounds; best of {runs} wall times, load and exit included")
print(f"{'core':<7} {'program':<14} {'instructions':>13} {'seconds':>8} {'MIPS':>8} "
      f"{'qemu-arm s':>10} {'qemu MIPS':>9} {'x qemu':>7}")
for core, variant in rows:
    prog = os.path.join(progs, f"crunch.{variant}.out")
    twin = os.path.join(progs, f"crunch.{variant}.rdimon")
    p = subprocess.run([counter, "-q"] + core_args(core) + [prog, rounds],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    m = re.search(rb"armofload_count: (\d+) instructions", p.stderr)
    insts = int(m.group(1)) if m else 0
    t, run = best([loader, "-q"] + core_args(core) + [prog, rounds])
    ours = checksum(run.stdout)
    note = "" if run.returncode == 0 and ours else "  (run failed)"
    q = "-"
    qmips = "-"
    ratio = "-"
    if qemu and os.path.exists(twin):
        cpu = "cortex-a8" if core == "thumb2" else "arm926"
        qt, qrun = best([qemu, "-cpu", cpu, twin, rounds])
        if checksum(qrun.stdout) != ours:
            note += "  (qemu-arm output differs)"
        q = f"{qt:.3f}"
        qmips = f"{insts / qt / 1e6:.1f}"
        ratio = f"{qt / t:.2f}"
    mips = insts / t / 1e6
    print(f"{core:<7} {'crunch.' + variant:<14} {insts:>13} {t:>8.3f} {mips:>8.1f} "
          f"{q:>10} {qmips:>9} {ratio:>7}{note}")

hello = os.path.join(progs, "hello.arm9e.out")
times = []
for _ in range(start_runs):
    dt, p = timed([loader, "-q", hello])
    times.append(dt)
ok = p.returncode == 0
print()
print(f"start-up (load, run hello, exit; arm9e; {start_runs} runs): "
      f"mean {1000 * sum(times) / len(times):.2f} ms, best {1000 * min(times):.2f} ms"
      + ("" if ok else "  (run failed)"))
# GNU time forks from a small program, so the peak is armofload's own.
rss = subprocess.run(["/usr/bin/time", "-f", "%M", loader, "-q", hello],
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
kib = int(rss.stderr.split()[-1])
print(f"peak resident size of armofload running hello: {kib / 1024:.1f} MiB")
EOF

#!/usr/bin/env bash
# armofload's steady-state speed on the CPU-bound programs (bench/programs/ and the kit's
# tests/programs/crunch.c) for each core, beside qemu-arm running each program's rdimon twin;
# then the start-up time and the peak resident size of a trivial program (hello). The figures
# are reported, never asserted.
#
# Steady state: the CPU time (user + system, of the process alone) of a long run minus that
# of a short run of the same program, over the difference of their instruction counts (the
# simulator's own count, from armofload_count; qemu-arm runs the same rounds). Each figure is
# the median of RUNS (default 5) repetitions, and each repetition runs armofload and qemu-arm
# back to back, so the two sides of a ratio see the same load; the ratio is the median of the
# repetitions' own ratios. Every run is held on one CPU (BENCH_CPU, default the last one this
# script may use): on a shared host the CPUs' speeds differ from minute to minute, and a pair
# split over two of them compares the CPUs rather than the programs. A figure whose
# repetitions spread by more than 10% of their median is marked: the machine was too loaded
# for it.
#
# The ratios are printed against their goals: armofload's steady-state time over qemu-arm's,
# per core as the geometric mean over the programs (goal 3) and for the worst program (goal
# 6); and arm9e's time per instruction over arm7's on the same program (goal 1.3).
#
# INSNS (default 200000000) sizes the long runs, SHORT (default 10) is the long run's rounds
# over the short run's, START_RUNS (default 20) the runs of the start-up measurement. With
# CALLGRIND=1 (and valgrind installed) it also counts armofload's host instructions per
# simulated instruction, which a loaded machine does not disturb: the same difference of a
# long and a short run, at CALLGRIND_INSNS (default 4000000) instructions.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
RUNS=${RUNS:-5}
INSNS=${INSNS:-200000000}
SHORT=${SHORT:-10}
START_RUNS=${START_RUNS:-20}
CALLGRIND=${CALLGRIND:-0}
CALLGRIND_INSNS=${CALLGRIND_INSNS:-4000000}

PROGRAMS="bits crc matrix sort statemachine interp search fixfilter sha256 bignum lz crunch"
CORES="arm7 arm9e thumb2"

targets="armofload armofload_count arm_hello_arm9e"
for c in $CORES; do
    for p in $PROGRAMS; do
        if [ "$p" = crunch ]; then targets="$targets arm_crunch_$c"; else targets="$targets arm_bench_${p}_$c"; fi
    done
done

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

python3 - "$tree" "$RUNS" "$INSNS" "$SHORT" "$START_RUNS" "$PROGRAMS" "$CORES" "$CALLGRIND" "$CALLGRIND_INSNS" <<'EOF'
import math, os, re, resource, shutil, subprocess, sys, time

tree, runs, insns_goal, short_div, start_runs = (sys.argv[1], int(sys.argv[2]), int(sys.argv[3]),
                                                 int(sys.argv[4]), int(sys.argv[5]))
programs, cores = sys.argv[6].split(), sys.argv[7].split()
callgrind, callgrind_insns = sys.argv[8] == "1" and shutil.which("valgrind"), int(sys.argv[9])
loader = os.path.join(tree, "armofload", "armofload")
counter = os.path.join(tree, "bench", "armofload_count")
progs = os.path.join(tree, "programs")
qemu = shutil.which("qemu-arm")
cpus = sorted(os.sched_getaffinity(0))
bench_cpu = int(os.environ.get("BENCH_CPU", cpus[-1]))
os.sched_setaffinity(0, {bench_cpu})  # the children inherit it
QEMU_CPU = {"arm7": "arm926", "arm9e": "arm926", "thumb2": "cortex-a8"}
GOAL_MEAN, GOAL_WORST, GOAL_ARM9E = 3.0, 6.0, 1.3
SPREAD = 0.10

def core_args(core):
    return [] if core == "arm9e" else ["-n", core]

def image(p, core, suffix):
    name = f"crunch.{core}" if p == "crunch" else f"bench_{p}.{core}"
    return os.path.join(progs, name + suffix)

def timed(cmd):
    """CPU time (user + system) of the process alone, its output and exit status: runs never
    overlap, so the children's totals grow by this one's only."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, proc.stdout, proc.stderr, proc.returncode

def count(p, core, rounds):
    _, _, err, _ = timed([counter, "-q"] + core_args(core) + [image(p, core, ".out"), str(rounds)])
    m = re.search(rb"armofload_count: (\d+) instructions", err)
    return int(m.group(1)) if m else 0

def result(out):
    m = re.search(rb"(\d+) rounds, checksum ([0-9a-f]+)", out)
    if not m:
        m = re.search(rb"failures (\d+), checksum ([0-9a-f]+)", out)
    return m.group(0).decode() if m else None

def median(xs):
    s = sorted(xs)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2

def spread(xs):
    m = median(xs)
    return (max(xs) - min(xs)) / m if m > 0 else float("inf")

def gmean(xs):
    xs = [x for x in xs if x and x > 0]
    return math.exp(sum(map(math.log, xs)) / len(xs)) if xs else None

def fmt(x, spec):
    return "-" if x is None else format(x, spec)

# Rounds: crunch takes its rounds as the first argument like the others; each program's
# default (one round where it has none) scaled to about INSNS instructions.
print(f"Steady state: CPU time of a long run (about {insns_goal / 1e6:.0f} M instructions) minus that of a "
      f"run of 1/{short_div} the rounds, per instruction; median of {runs} interleaved pairs on CPU {bench_cpu}")
if not qemu:
    print("qemu-arm not found: armofload's figures only")
print(f"{'core':<7} {'program':<13} {'Minsns':>7} {'ofl ns/insn':>11} {'qemu ns/insn':>12} "
      f"{'ofl/qemu':>8}  notes")
def host_insns(cmd):
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    m = re.search(rb"Collected : (\d+)", p.stderr)
    return int(m.group(1)) if m else 0

def per_round(p, core):
    base = 10 if p == "crunch" else 1
    return max(1, count(p, core, 2 * base) - count(p, core, base)) / base

rows = {}
loaded = 0
figures = 0
for core in cores:
    for p in programs:
        per = per_round(p, core)
        long_r = max(short_div, int(insns_goal / per))
        short_r = max(1, long_r // short_div)
        n_long, n_short = count(p, core, long_r), count(p, core, short_r)
        d_insns = max(1, n_long - n_short)
        ofl_cmd = [loader, "-q"] + core_args(core) + [image(p, core, ".out")]
        twin = image(p, core, ".rdimon")
        q_cmd = [qemu, "-cpu", QEMU_CPU[core], twin] if qemu and os.path.exists(twin) else None
        ofl, qm, pair = [], [], []
        notes = []
        for _ in range(runs):
            t_long, out_l, _, rc_l = timed(ofl_cmd + [str(long_r)])
            q_long = timed(q_cmd + [str(long_r)]) if q_cmd else None
            t_short, _, _, rc_s = timed(ofl_cmd + [str(short_r)])
            q_short = timed(q_cmd + [str(short_r)]) if q_cmd else None
            if rc_l or rc_s or not result(out_l):
                notes.append("armofload run failed")
            ofl.append((t_long - t_short) / d_insns)
            if q_cmd:
                if result(q_long[1]) != result(out_l):
                    notes.append("qemu-arm output differs")
                qm.append((q_long[0] - q_short[0]) / d_insns)
                if qm[-1] > 0:
                    pair.append(ofl[-1] / qm[-1])
        o = median(ofl)
        q = median(qm) if qm else None
        for xs, who in ((ofl, "armofload"), (qm, "qemu-arm"), (pair, "ratio")):
            if xs:
                figures += 1
                if spread(xs) > SPREAD:
                    loaded += 1
                    notes.append(f"{who} spread {100 * spread(xs):.0f}%")
        ratio = median(pair) if pair else None
        rows[(core, p)] = {"ofl": o, "qemu": q, "ratio": ratio}
        print(f"{core:<7} {p:<13} {d_insns / 1e6:>7.1f} {o * 1e9:>11.2f} {fmt(q and q * 1e9, '12.2f'):>12} "
              f"{fmt(ratio, '8.2f'):>8}  {'; '.join(dict.fromkeys(notes))}")

print()
print("armofload's steady-state time over qemu-arm's")
print(f"{'core':<7} {'geometric mean':>14} {'goal':>5} {'worst program':>20} {'goal':>5}")
for core in cores:
    rs = [(p, rows[(core, p)]["ratio"]) for p in programs if rows[(core, p)]["ratio"]]
    if not rs:
        continue
    g = gmean([r for _, r in rs])
    wp, wr = max(rs, key=lambda x: x[1])
    print(f"{core:<7} {g:>14.2f} {GOAL_MEAN:>5.1f} {wp + ' ' + format(wr, '.2f'):>20} {GOAL_WORST:>5.1f}"
          f"  {'met' if g <= GOAL_MEAN and wr <= GOAL_WORST else 'not met'}")
if "arm7" in cores and "arm9e" in cores:
    rs = [(p, rows[("arm9e", p)]["ofl"] / rows[("arm7", p)]["ofl"]) for p in programs
          if rows[("arm7", p)]["ofl"] > 0]
    if rs:
        wp, wr = max(rs, key=lambda x: x[1])
        print(f"arm9e / arm7 time per instruction: geometric mean {gmean([r for _, r in rs]):.2f}, "
              f"worst {wp} {wr:.2f} (goal {GOAL_ARM9E}: {'met' if wr <= GOAL_ARM9E else 'not met'})")
if loaded:
    print(f"{loaded} of {figures} figures spread over {100 * SPREAD:.0f}% across their runs: "
          "the machine was too loaded for them to hold")

if callgrind:
    print()
    print(f"armofload's host instructions per simulated instruction (callgrind; a run of about "
          f"{callgrind_insns / 1e6:.0f} M instructions minus one of half the rounds)")
    print(f"{'program':<13} " + " ".join(f"{c:>8}" for c in cores)
          + (f" {'arm9e/arm7':>10}" if "arm7" in cores and "arm9e" in cores else ""))
    hosts = {}
    for p in programs:
        line = f"{p:<13} "
        for core in cores:
            r2 = max(2, int(callgrind_insns / per_round(p, core)))
            r1 = r2 // 2
            cmd = [loader, "-q"] + core_args(core) + [image(p, core, ".out")]
            d = count(p, core, r2) - count(p, core, r1)
            hosts[(core, p)] = (host_insns(cmd + [str(r2)]) - host_insns(cmd + [str(r1)])) / max(1, d)
            line += f" {hosts[(core, p)]:>8.1f}"
        if "arm7" in cores and "arm9e" in cores:
            line += f" {hosts[('arm9e', p)] / hosts[('arm7', p)]:>10.2f}"
        print(line)
    if "arm7" in cores and "arm9e" in cores:
        rs = [(p, hosts[("arm9e", p)] / hosts[("arm7", p)]) for p in programs]
        wp, wr = max(rs, key=lambda x: x[1])
        print(f"arm9e / arm7 host instructions: geometric mean {gmean([r for _, r in rs]):.2f}, worst {wp} "
              f"{wr:.2f} (goal {GOAL_ARM9E}: {'met' if wr <= GOAL_ARM9E else 'not met'})")

hello = os.path.join(progs, "hello.arm9e.out")
times = []
for _ in range(start_runs):
    t0 = time.perf_counter()
    p = subprocess.run([loader, "-q", hello], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    times.append(time.perf_counter() - t0)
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

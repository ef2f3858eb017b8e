#!/usr/bin/env bash
# kestrel's simulated cycles per CPU-second on two loops of about 20 M cycles each, the ALU loop
# (tests/kestrel/asm/bench_loop.s) and the load/store loop (bench_ldst.s), per configuration,
# plain, with the cache options and with -prof; then the start-up time and peak memory of a
# run of a nine-word program, and each figure against its goal:
#   ALU loop on DZV-A >= 100 M cycles per CPU-second, every other configuration >= 0.7x that;
#   load/store loop >= 60 M on every configuration;
#   cache options cost <= 1.5x the plain run, -prof <= 1.3x (cost = plain rate / option rate);
#   start-up < 20 ms and < 16 MiB.
# Every run is repeated (REPEATS, default 5); the table gives the median and the spread
# (lowest and highest) of the rate per second of the run's own CPU time, which a busy shared
# machine disturbs less than the wall clock. A repetition runs the plain, cache and -prof runs
# of a loop back to back, and a cost is the median of the repetitions' own ratios. Every run is
# held on one CPU (BENCH_CPU, default the last one this script may use): on a shared host the
# CPUs' speeds differ from minute to minute, and runs spread over several of them compare the
# CPUs. The figures are reported, never asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
kestrel=$(realpath "$BUILD_DIR/src/kestrel")
decoder=$BUILD_DIR/tests/kestrel/dsp/dsp_decode_word
if [ ! -x "$decoder" ]; then
    # A build without tests has no decoder probe for the assembler: build it in a side tree.
    side=$BUILD_DIR/kestrel-bench
    cmake -S . -B "$side" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
    cmake --build "$side" -j3 --target dsp_decode_word >/dev/null
    decoder=$side/tests/kestrel/dsp/dsp_decode_word
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for config in dzv-a dzv-b dzv-f varzo lumen; do
    for loop in loop ldst; do
        src=tests/kestrel/asm/bench_$loop.s
        python3 tests/tools/dspasm.py --config $config --decoder "$decoder" -o "$tmp/${loop}_$config.out" \
            "$src" tests/kestrel/asm/rt.s
    done
done
python3 tests/tools/mkdsp.py tests/kestrel/fixtures/nop_exit.json -o "$tmp/nop_exit.out"

python3 - "$kestrel" "$tmp" "${REPEATS:-5}" <<'PY'
import os, re, statistics, subprocess, sys, time
kestrel, tmp, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
bench_cpu = int(os.environ.get("BENCH_CPU", sorted(os.sched_getaffinity(0))[-1]))
os.sched_setaffinity(0, {bench_cpu})  # the children inherit it
CACHES = ["-icache", "16K", "32", "1", "-dcache", "16K", "32", "2", "wa", "-l2cache", "64K", "64", "4"]
SETS = [("plain", []), ("caches", CACHES), ("-prof", ["-prof"])]
CONFIGS = ("dzv-a", "dzv-b", "dzv-f", "varzo", "lumen")
LOOPS = (("loop", "ALU"), ("ldst", "ld/st"))


def run(args):
    """One run: (status, stdout, wall seconds, CPU seconds) of that child alone."""
    out = os.path.join(tmp, "run.txt")
    with open(out, "wb") as fh:
        os.chdir(tmp)  # profile files land beside the programs
        t = time.perf_counter()
        pid = os.posix_spawn(args[0], args, os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, fh.fileno(), 1), (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
        _, status, ru = os.wait4(pid, 0)
        wall = time.perf_counter() - t
    with open(out, errors="replace") as fh:
        text = fh.read()
    return os.waitstatus_to_exitcode(status), text, wall, ru.ru_utime + ru.ru_stime


rates, costs = {}, {}
print("M cycles per CPU-second on CPU %d, median of %d runs [lowest-highest]; cost = median of the"
      " repetitions' plain rate / rate" % (bench_cpu, repeats))
print("%-6s %-6s %-7s %10s %9s %17s %6s" % ("config", "loop", "options", "cycles", "median", "spread", "cost"))
for config in CONFIGS:
    for loop, loop_name in LOOPS:
        prog = os.path.join(tmp, "%s_%s.out" % (loop, config))
        samples = {label: [] for label, _ in SETS}
        cycles, why = {}, {}
        for _ in range(repeats):
            for label, opts in SETS:
                if label in why:
                    continue
                rc, text, wall, cpu = run([kestrel, *opts, prog])
                m = re.search(r"Total cycles: +(\d+)", text)
                if rc != 0 or not m:
                    why[label] = "status %d" % rc
                    continue
                cycles[label] = int(m.group(1))
                samples[label].append(cycles[label] / max(cpu, 1e-6) / 1e6)
        for label, _ in SETS:
            if label in why:
                print("%-6s %-6s %-7s %10s %9s %17s %6s  (%s)" % (config, loop_name, label, "-", "n/a", "", "",
                                                                 why[label]))
                continue
            xs = samples[label]
            med = statistics.median(xs)
            rates[config, loop, label] = med
            cost = ""
            if label != "plain" and "plain" not in why:
                c = statistics.median(p / x for p, x in zip(samples["plain"], xs))
                costs[config, loop, label] = c
                cost = "%.2fx" % c
            print("%-6s %-6s %-7s %10d %9.1f %17s %6s" % (config, loop_name, label, cycles[label], med,
                                                      "[%.1f-%.1f]" % (min(xs), max(xs)), cost))

startup_runs = 20
walls = []
for _ in range(startup_runs):
    _, _, wall, _ = run([kestrel, "-q", os.path.join(tmp, "nop_exit.out")])
    walls.append(wall * 1000)
startup = statistics.median(walls)
# A child's peak memory counts the image it was spawned from, here this interpreter's: the
# peak is read through GNU time, whose own image is small.
peak = None
if os.access("/usr/bin/time", os.X_OK):
    r = subprocess.run(["/usr/bin/time", "-f", "%M", kestrel, "-q", os.path.join(tmp, "nop_exit.out")],
                       capture_output=True, text=True, cwd=tmp)
    lines = r.stderr.strip().splitlines()
    peak = int(lines[-1]) if lines and lines[-1].isdigit() else None
print("start-up (kestrel -q nop_exit.out): %.1f ms median of %d runs [%.1f-%.1f], peak memory %s" %
      (startup, startup_runs, min(walls), max(walls), "%d KB" % peak if peak else "not measured (no /usr/bin/time)"))

print("\nagainst the goals:")


def goal(text, value, ok):
    print("  %-58s %10s  %s" % (text, value, "met" if ok else "NOT MET"))


base = rates.get(("dzv-a", "loop", "plain"))
if base:
    goal("DZV-A ALU loop >= 100 M cycles per CPU-second", "%.1f" % base, base >= 100)
for config in CONFIGS[1:]:
    r = rates.get((config, "loop", "plain"))
    if r and base:
        goal("%s ALU loop >= 0.7x DZV-A" % config, "%.2fx" % (r / base), r / base >= 0.7)
for config in CONFIGS:
    r = rates.get((config, "ldst", "plain"))
    if r:
        goal("%s load/store loop >= 60 M" % config, "%.1f" % r, r >= 60)
for config in CONFIGS:
    for loop, loop_name in LOOPS:
        for label, limit in (("caches", 1.5), ("-prof", 1.3)):
            c = costs.get((config, loop, label))
            if c:
                goal("%s %s %s cost <= %.1fx" % (config, loop_name, label, limit), "%.2fx" % c, c <= limit)
goal("start-up < 20 ms", "%.1f ms" % startup, startup < 20)
if peak:
    goal("start-up peak memory < 16 MiB", "%d KB" % peak, peak < 16 * 1024)
PY

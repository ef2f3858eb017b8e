#!/usr/bin/env bash
# kestrel's simulated cycles per host second on a NOP/ALU loop (tests/kestrel/asm/bench_loop.s,
# about 20 M cycles) per configuration and option set, the DZV-A figure beside its target of
# 20 M cycles/s, then the start-up time and peak memory of a run of a nine-word program.
# The figures are reported, never asserted. Beside the wall-clock rate, the rate per second of
# the run's own CPU time, which a busy shared machine disturbs less.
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
    python3 tests/tools/dspasm.py --config $config --decoder "$decoder" -o "$tmp/loop_$config.out" \
        tests/kestrel/asm/bench_loop.s tests/kestrel/asm/rt.s
done
python3 tests/tools/mkdsp.py tests/kestrel/fixtures/nop_exit.json -o "$tmp/nop_exit.out"

python3 - "$kestrel" "$tmp" <<'PY'
import os, re, resource, subprocess, sys, time
kestrel, tmp = sys.argv[1:3]
sets = [("plain", []), ("caches", ["-icache", "16K", "32", "1", "-dcache", "16K", "32", "2", "wa",
                                   "-l2cache", "64K", "64", "4"]), ("-prof", ["-prof"])]
print("%-7s %-8s %12s %9s %14s %14s" % ("config", "options", "cycles", "seconds", "cycles/s", "cycles/cpu-s"))


def cpu_seconds():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime

for config in ("dzv-a", "dzv-b", "dzv-f", "varzo", "lumen"):
    for label, opts in sets:
        t, cpu = time.perf_counter(), cpu_seconds()
        r = subprocess.run([kestrel, *opts, os.path.join(tmp, "loop_%s.out" % config)], cwd=tmp,
                           capture_output=True, text=True)
        secs, cpu = time.perf_counter() - t, cpu_seconds() - cpu
        m = re.search(r"Total cycles: +(\d+)", r.stdout)
        if r.returncode != 0 or not m:
            why = (r.stderr.strip().splitlines() or ["status %d" % r.returncode])[-1]
            print("%-7s %-8s %12s %9s %14s %14s  (%s)" % (config, label, "-", "-", "n/a", "n/a", why))
            continue
        cycles = int(m.group(1))
        note = "  target >= 20,000,000" if config == "dzv-a" and label == "plain" else ""
        print("%-7s %-8s %12d %9.3f %14.0f %14.0f%s" % (config, label, cycles, secs, cycles / secs,
                                                   cycles / max(cpu, 1e-6), note))
runs = 20
t = time.perf_counter()
for _ in range(runs):
    subprocess.run([kestrel, "-q", os.path.join(tmp, "nop_exit.out")], capture_output=True)
print("start-up (kestrel -q nop_exit.out): %.1f ms per run over %d runs" % ((time.perf_counter() - t) * 1000 / runs, runs))
# Peak memory of one such run alone, measured from a fresh process that has no other children.
probe = "import resource, subprocess, sys; subprocess.run(sys.argv[1:], capture_output=True); " \
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"
kb = subprocess.run([sys.executable, "-c", probe, kestrel, "-q", os.path.join(tmp, "nop_exit.out")],
                    capture_output=True, text=True).stdout.strip()
print("peak memory (kestrel -q nop_exit.out): %s KB" % kb)
PY

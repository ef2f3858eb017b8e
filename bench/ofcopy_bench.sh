#!/usr/bin/env bash
# Copying an object with 100,000 function symbols (bench/many_symbols.py) through the
# object-file model (ofcopy) beside arm-none-eabi-objcopy, pairs taken in turn: C and C++
# names only ("plain"), then the same mix with names that are tails of other names, whose
# string-table offsets need every tail's hash ("shared tails"). Goal: CPU time at most 1.5x
# objcopy's. Reported, never asserted.
#
# SYMBOLS (default 100000); SAMPLES (default 5) samples per command, each the mean CPU time
# of REPEAT (default 3) runs. With valgrind (INSN=0 leaves it out) each row also gives
# callgrind's instruction counts, which a loaded machine does not disturb.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
SYMBOLS=${SYMBOLS:-100000}
SAMPLES=${SAMPLES:-5}
REPEAT=${REPEAT:-3}

objcopy=$(command -v arm-none-eabi-objcopy || true)
as=$(command -v arm-none-eabi-as || true)
if [ -z "$objcopy" ] || [ -z "$as" ]; then
    echo "arm-none-eabi-objcopy or arm-none-eabi-as not found: no peer to compare with"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cmake --build "$BUILD_DIR" -j3 --target ofcopy_bench >"$work/log" 2>&1; then
    cat "$work/log" >&2
    exit 1
fi
python3 bench/many_symbols.py --plain "$work/plain.s" "$SYMBOLS"
"$as" -o "$work/plain.o" "$work/plain.s"
python3 bench/many_symbols.py "$work/tails.s" "$SYMBOLS"
"$as" -o "$work/tails.o" "$work/tails.s"

PYTHONPATH=bench python3 - "$BUILD_DIR/bench/ofcopy_bench" "$objcopy" "$work" "$SYMBOLS" "$SAMPLES" "$REPEAT" <<'PY'
import os, sys
import pairs

ofcopy, objcopy, work, symbols, samples, repeat = sys.argv[1:3] + [sys.argv[3]] + [int(a) for a in sys.argv[4:]]
print(f"ofcopy of {symbols} symbols: median of {samples} samples of {repeat} runs, CPU time; goal: at most 1.5x objcopy")
print(f"  {'names':<13} {'ofcopy ms':>9} {'objcopy ms':>10} {'ratio':>6} {'peak MiB':>9} {'objcopy MiB':>11}  verdict")
for label, name in (("plain", "plain"), ("shared tails", "tails")):
    src = os.path.join(work, name + ".o")
    r = pairs.compare([ofcopy, src, os.path.join(work, "of.o")], [objcopy, src, os.path.join(work, "ob.o")],
                      samples, repeat)
    ratio = r["cpu"] / r["peer_cpu"] if r["peer_cpu"] > 0 else float("inf")
    print(f"  {label:<13} {1000 * r['cpu']:>9.1f} {1000 * r['peer_cpu']:>10.1f} {ratio:>5.2f}x {r['kib'] / 1024:>9.1f} "
          f"{r['peer_kib'] / 1024:>11.1f}  {pairs.verdict(ratio, 1.5, r['spread'])}"
          + pairs.insn_ratio([ofcopy, src, os.path.join(work, "of.o")], [objcopy, src, os.path.join(work, "ob.o")]))
PY

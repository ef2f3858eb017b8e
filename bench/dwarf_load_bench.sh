#!/usr/bin/env bash
# Reads the debug information of a large -O0 program (4,000 functions, 4,000 globals)
# through the facade, and imports a large generated file's COFF symbolic debug records:
# time and peak memory. The figures are reported, never asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
cmake --build "$BUILD_DIR" --target dwarf_load_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The COFF symbolic debug import of a generated file (3,000 functions, 3,000 globals).
python3 tests/tools/coff_gen.py coffdbg_many "$work/many.coff"
echo -n "coff import: "
"$BUILD_DIR/bench/dwarf_load_bench" --coff-debug "$work/many.coff"
command -v arm-none-eabi-gcc >/dev/null || { echo "skipped: no arm-none-eabi-gcc"; exit 0; }
python3 - "$work/big.c" <<'PY'
import sys
n = 4000
with open(sys.argv[1], "w") as f:
    for i in range(n):
        f.write("int g%d[%d];\n" % (i, 1 + i % 7))
        f.write("int f%d(int x) {\n    int y = x * %d;\n    g%d[0] += y;\n    return y + %d;\n}\n" % (i, i, i, i))
    f.write("int main(void) {\n    int s = 0;\n")
    for i in range(0, n, 50):
        f.write("    s += f%d(s);\n" % i)
    f.write("    return s;\n}\n")
PY
arm-none-eabi-gcc -marm -O0 -gdwarf-2 -gstrict-dwarf -fno-merge-debug-strings -ffreestanding -nostdlib \
    -Wl,-e,main -Wl,-Ttext=0x8000 -o "$work/big.out" "$work/big.c"
python3 tests/tools/elf2vqcoff.py --timestamp 0 --debug --maker-style "$work/big.out" "$work/big.coff"
echo -n "dwarf: "
"$BUILD_DIR/bench/dwarf_load_bench" "$work/big.coff"

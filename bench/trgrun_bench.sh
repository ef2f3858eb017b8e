#!/usr/bin/env bash
# Simulated instructions per host second of the ARM simulator on each core, measured with
# trgrun on a CPU-bound program (CRC-32, sieve, sort, 64-bit arithmetic), beside qemu-arm's
# time for the same program. The figures are reported, never asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
ROUNDS=${ROUNDS:-300}

trgrun=$BUILD_DIR/tests/tools/trgrun
if [ ! -x "$trgrun" ]; then
    # A build without tests has no trgrun: build just the driver in a side tree.
    side=$BUILD_DIR/trgrun-bench
    cmake -S . -B "$side" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
    cmake --build "$side" -j3 --target trgrun >/dev/null
    trgrun=$side/tests/tools/trgrun
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src=tests/vqarmsim/difftest
for march in armv4t armv5te; do
    arm-none-eabi-gcc -marm -march=$march -O2 -mfloat-abi=soft -ffreestanding -nostdlib \
        -fno-tree-loop-distribute-patterns -DROUNDS="$ROUNDS" -T $src/link.ld \
        $src/crt0.S $src/shio.c $src/bench.c -lgcc -o "$tmp/bench_$march.elf"
done

printf '%-8s %14s %10s %10s %12s\n' core instructions seconds MIPS "qemu-arm s"
for core in arm7 arm9e thumb2; do
    march=armv5te
    [ "$core" = arm7 ] && march=armv4t
    prog=$tmp/bench_$march.elf
    "$trgrun" -s -c $core "$prog" >"$tmp/out" 2>"$tmp/stats"
    # "trgrun: core C, N instructions, M cycles, T s, X MIPS"
    read -r insts secs mips < <(sed -n 's/.*, \([0-9]*\) instructions, [0-9]* cycles, \([0-9.]*\) s, \([0-9.]*\) MIPS/\1 \2 \3/p' "$tmp/stats")
    qs=-
    if command -v qemu-arm >/dev/null; then
        qs=$({ TIMEFORMAT=%R; time qemu-arm -cpu arm926 "$prog" >/dev/null 2>&1; } 2>&1)
    fi
    printf '%-8s %14s %10s %10s %12s\n' $core "$insts" "$secs" "$mips" "$qs"
done

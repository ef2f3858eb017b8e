#!/usr/bin/env bash
# Runs one ARM program under trgrun and under qemu-arm and compares what they print and
# their exit status. qemu-arm writes semihosting console output to its standard error, so
# its two streams are taken together; trgrun's standard error must stay empty.
# usage: compare.sh TRGRUN CORE PROGRAM QEMU QEMU_CPU
set -u
trgrun=$1 core=$2 prog=$3 qemu=$4 cpu=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The simulator keeps its state until the process ends; leak reports at exit are not what
# this comparison checks.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    "$trgrun" -c "$core" -n 500000000 "$prog" >"$tmp/sim.out" 2>"$tmp/sim.err"
sim_rc=$?
"$qemu" -cpu "$cpu" "$prog" >"$tmp/ref.out" 2>&1
ref_rc=$?

status=0
if ! cmp -s "$tmp/sim.out" "$tmp/ref.out"; then
    echo "output differs (< trgrun -c $core, > qemu-arm -cpu $cpu):"
    diff "$tmp/sim.out" "$tmp/ref.out" | head -40
    status=1
fi
if [ "$sim_rc" != "$ref_rc" ]; then
    echo "exit status differs: trgrun $sim_rc, qemu-arm $ref_rc"
    status=1
fi
if [ -s "$tmp/sim.err" ]; then
    echo "trgrun wrote to standard error:"
    head -20 "$tmp/sim.err"
    status=1
fi
[ "$status" = 0 ] && echo "same output ($(wc -l <"$tmp/ref.out") lines) and exit status $ref_rc"
exit $status

#!/usr/bin/env bash
# trgrun's own failure paths: what it prints and the status it ends with.
# usage: check.sh TRGRUN PROGRAM   (PROGRAM: a comparison program that runs to its end)
set -u
trgrun=$1 prog=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fails=0
expect() { # expect STATUS REGEX ARGS...
    local want=$1 re=$2
    shift 2
    "$trgrun" "$@" >"$tmp/out" 2>"$tmp/err"
    local rc=$?
    if [ "$rc" != "$want" ] || ! grep -Eq "$re" "$tmp/err"; then
        echo "trgrun $*: status $rc (expected $want), standard error:"
        cat "$tmp/err"
        fails=1
    fi
}
printf 'not an ELF file\n' >"$tmp/text"
head -c 40 "$prog" >"$tmp/short"
expect 127 "is not an ELF file" "$tmp/text"
expect 127 "is not an ELF file" "$tmp/short"
expect 127 "cannot open" "$tmp/missing.elf"
expect 126 "unknown core 'arm11'" -c arm11 "$prog"
expect 126 "usage" 
expect 124 "instruction budget of 1000 exhausted at pc 0x" -n 1000 "$prog"
expect 0 "core arm7, [0-9]+ instructions, [0-9]+ cycles" -s -c arm7 "$prog"
[ "$fails" = 0 ] && echo "all failure paths as expected"
exit $fails

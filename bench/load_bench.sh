#!/usr/bin/env bash
# Loading a 32 MiB initialised section (bench/programs/bigload.c: the program reads two words
# of each 1 KiB block and exits, so its run is the load): armofload on the ELF and the
# VQ-COFF program and armload on the VQ-COFF program, each beside qemu-arm running the rdimon
# twin, pairs taken in turn. Goals: CPU time at most 1.5x qemu-arm's, and peak resident size
# under the image size plus 16 MiB. Reported, never asserted.
#
# SAMPLES (default 5) samples per command, each the mean CPU time of REPEAT (default 5) runs.
# With valgrind (INSN=0 leaves it out) each row also gives callgrind's instruction counts:
# repeatable, but blind to the kernel's work (page faults, file reads), which is most of
# qemu-arm's load, so they favour qemu-arm.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
SAMPLES=${SAMPLES:-5}
REPEAT=${REPEAT:-5}

qemu=$(command -v qemu-arm || true)
if [ -z "$qemu" ]; then
    echo "qemu-arm not found: no peer to compare with"
    exit 0
fi
tree=$BUILD_DIR
if [ ! -f "$tree/CMakeCache.txt" ] || ! grep -q '^TARGET_PROGRAMS:BOOL=ON' "$tree/CMakeCache.txt"; then
    tree=$BUILD_DIR/armofload-bench
    cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTARGET_PROGRAMS=ON >/dev/null
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake --build "$tree" -j3 --target armofload armload arm_bench_bigload_arm9e >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi

PYTHONPATH=bench python3 - "$tree" "$qemu" "$SAMPLES" "$REPEAT" <<'PY'
import os, sys
import pairs

tree, qemu, samples, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
prog = os.path.join(tree, "programs", "bench_bigload.arm9e")
image_mib = 32
rss_goal_kib = (image_mib + 16) * 1024
peer = [qemu, "-cpu", "arm946", prog + ".rdimon"]
rows = [("armofload ELF", [os.path.join(tree, "armofload", "armofload"), "-q", prog + ".out"]),
        ("armofload VQ-COFF", [os.path.join(tree, "armofload", "armofload"), "-q", prog + ".coff"]),
        ("armload VQ-COFF", [os.path.join(tree, "arm_loader", "armload"), "-q", prog + ".coff"])]
print(f"32 MiB initialised section: median of {samples} samples of {repeat} runs, CPU time; "
      f"goals: at most 1.5x qemu-arm, peak under {image_mib} + 16 MiB")
print(f"  {'loader':<18} {'CPU ms':>7} {'qemu ms':>8} {'ratio':>6} {'peak MiB':>9} {'qemu MiB':>9}  verdict")
for name, cmd in rows:
    r = pairs.compare(cmd, peer, samples, repeat, expect=b"32768 blocks, 0 wrong")
    ratio = r["cpu"] / r["peer_cpu"] if r["peer_cpu"] > 0 else float("inf")
    verdict = pairs.verdict(ratio, 1.5, r["spread"])
    if r["kib"] >= rss_goal_kib:
        verdict += "; peak over its goal"
    print(f"  {name:<18} {1000 * r['cpu']:>7.1f} {1000 * r['peer_cpu']:>8.1f} {ratio:>5.2f}x "
          f"{r['kib'] / 1024:>9.1f} {r['peer_kib'] / 1024:>9.1f}  {verdict}" + pairs.insn_ratio(cmd, peer))
PY

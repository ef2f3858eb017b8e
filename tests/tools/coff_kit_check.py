#!/usr/bin/env python3
"""Checks coffprobe against the target kit's converter: an ARM program linked by
arm-none-eabi-gcc, turned into VQ-COFF by elf2vqcoff.py, must list through the C++ model
with the fields that the kit's vqcoff.py reader gives, in both host byte orders, and read
back the same after the model rewrites it.

    coff_kit_check.py [--shard K/N] COFFPROBE WORKDIR [PROGRAMS_DIR]

With PROGRAMS_DIR, every linked test program there (*.out, ELF) is converted with its
debug sections (long names, so a string table) and checked too; with --shard K/N only
every N-th of them from the K-th on (0 <= K < N), so that N runs share the programs.

Exits 77 (skipped) while the kit's tools or the cross compiler are not there.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77

PROGRAM = r"""
    .text
    .global _start
    .global C$$IO$$
    .global C$$EXIT
_start:
    ldr r0, =__CIOBUF_
    bl C$$IO$$
    b C$$EXIT
C$$IO$$:
    bx lr
C$$EXIT:
    b C$$EXIT
    .data
    .global counter
counter: .word 42
    .bss
    .global __CIOBUF_
__CIOBUF_: .space 1072
    .section .args,"aw",%nobits
    .space 256
"""


def check_file(vqcoff, probe, work, path, failures):
    with open(path, "rb") as fh:
        model = vqcoff.read(fh.read())
    base = os.path.splitext(os.path.basename(path))[0]
    swapped = os.path.join(work, base + "_swapped.out")
    other = "big" if sys.byteorder == "little" else "little"
    with open(swapped, "wb") as fh:
        fh.write(vqcoff.write(model, other))

    def compare(path, label, want_swapped):
        r = subprocess.run([probe, "--generic", "list", path], capture_output=True, text=True)
        if r.returncode != 0:
            failures.append("%s: status %d %s" % (label, r.returncode, r.stderr))
            return
        got = r.stdout
        f = model
        head = re.search(r"header magic 0x(\w+) nscns (\d+) opthdr (\d+) flags 0x(\w+) target 0x(\w+)", got)
        want = (f.magic, len(f.sections), 28 if f.opthdr else 0, f.flags, f.target_id)
        if not head or tuple(int(x, 16 if i != 1 and i != 2 else 10) for i, x in enumerate(head.groups())) != want:
            failures.append("%s: header %s, want %s" % (label, head and head.groups(), want))
        if ("swapped %d" % want_swapped) not in got:
            failures.append("%s: swapped flag" % label)
        secs = re.findall(r"^section \d+ (\S+) paddr 0x(\w+) vaddr 0x(\w+) size 0x(\w+) octets 0x\w+ flags 0x(\w+) "
                          r"mwidth (\d+) page (\d+)", got, re.M)
        want_secs = [(s.name, s.paddr & 0xFFFFFFFF, s.vaddr & 0xFFFFFFFF, s.size, s.flags,
                      s.mwidth if s.mwidth >= 8 else 8, s.page) for s in f.sections]
        got_secs = [(n, int(p, 16), int(v, 16), int(z, 16), int(fl, 16), int(m), int(pg))
                    for n, p, v, z, fl, m, pg in secs]
        if got_secs != want_secs:
            failures.append("%s: sections\n%s\nwant\n%s" % (label, got_secs, want_secs))
        syms = re.findall(r"^symbol (\d+) (\S+) value 0x(\w+) scnum (-?\d+) type 0x(\w+) class (-?\d+) aux (\d)",
                          got, re.M)
        got_syms = [(int(i), n, int(v, 16), int(sc), int(t, 16), int(c), int(a)) for i, n, v, sc, t, c, a in syms]
        want_syms = [(s.index, s.name, s.value, s.scnum, s.type, s.sclass, 1 if s.aux is not None else 0)
                     for s in f.symbols]
        if got_syms != want_syms:
            failures.append("%s: symbols\n%s\nwant\n%s" % (label, got_syms, want_syms))

    host_swapped = model.host_order != sys.byteorder
    compare(path, base, 1 if host_swapped else 0)
    compare(swapped, base + " byte-swapped twin", 0 if host_swapped else 1)
    rt = os.path.join(work, base + "_rt.out")
    r = subprocess.run([probe, "--generic", "roundtrip", swapped, rt], capture_output=True, text=True)
    if r.returncode != 0:
        failures.append(base + " roundtrip: %s" % r.stderr)
    else:
        with open(rt, "rb") as fh:
            back = vqcoff.read(fh.read())
        if [(s.name, s.paddr, s.size, s.flags, s.data) for s in back.sections] != \
                [(s.name, s.paddr, s.size, s.flags, s.data) for s in model.sections]:
            failures.append(base + " roundtrip: the kit's reader sees other sections")
        if [(s.name, s.value, s.scnum) for s in back.symbols] != [(s.name, s.value, s.scnum) for s in model.symbols]:
            failures.append(base + " roundtrip: the kit's reader sees other symbols")


def main(argv):
    shard, shards = 0, 1
    if len(argv) > 2 and argv[1] == "--shard":
        m = re.fullmatch(r"(\d+)/(\d+)", argv[2])
        if not m or not int(m.group(1)) < int(m.group(2)):
            sys.stderr.write("--shard wants K/N with 0 <= K < N\n")
            return 2
        shard, shards = int(m.group(1)), int(m.group(2))
        argv = argv[:1] + argv[3:]
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    probe, work = argv[1], argv[2]
    elfs = []
    for path in sorted(glob.glob(os.path.join(argv[3], "*.out"))) if len(argv) == 4 else []:
        with open(path, "rb") as fh:
            if fh.read(4) == b"\x7fELF":
                elfs.append(path)
    elfs = elfs[shard::shards]
    conv = os.path.join(HERE, "elf2vqcoff.py")
    if not os.path.exists(conv) or not os.path.exists(os.path.join(HERE, "vqcoff.py")):
        print("skipped: the kit's elf2vqcoff.py and vqcoff.py are not in tests/tools yet")
        return SKIP
    if not shutil.which("arm-none-eabi-gcc"):
        print("skipped: arm-none-eabi-gcc not installed")
        return SKIP
    sys.path.insert(0, HERE)
    import elf2vqcoff  # noqa: E402
    import vqcoff  # noqa: E402

    os.makedirs(work, exist_ok=True)
    src, elf, out = (os.path.join(work, n) for n in ("kit.S", "kit.elf", "kit.out"))
    with open(src, "w") as fh:
        fh.write(PROGRAM)
    subprocess.run(["arm-none-eabi-gcc", "-march=armv5te", "-marm", "-nostdlib", "-Wl,-Ttext=0x8000", src, "-o", elf],
                   check=True)
    subprocess.run([sys.executable, conv, elf, out], check=True)
    programs = []
    for elf_path in elfs:
        coff = os.path.join(work, os.path.basename(elf_path)[:-4] + ".coff")
        # in this process: one interpreter for every conversion
        if elf2vqcoff.main(["elf2vqcoff.py", "--debug", elf_path, coff]) != 0:
            return 1
        programs.append(coff)
    failures = []
    for path in [out] + programs:
        check_file(vqcoff, probe, work, path, failures)
    print("checked %d files" % (1 + len(programs)))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

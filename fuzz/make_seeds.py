#!/usr/bin/env python3
"""Seed corpora of the fuzz targets, from the kit's programs.

    make_seeds.py OUTDIR --objcopy OBJCOPY --elf F... --coff F... --names FILE

OUTDIR/<target>/ gets: objfile and load, the ELF programs without their debug sections (and
for load also the VQ-COFF ones); coff, the VQ-COFF programs; demangle, one file per name of
FILE (first byte: scheme and form, as fuzz_demangle reads it).
"""
import argparse
import os
import shutil
import subprocess
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("outdir")
    p.add_argument("--objcopy", required=True)
    p.add_argument("--elf", nargs="+", default=[])
    p.add_argument("--coff", nargs="+", default=[])
    p.add_argument("--names", required=True)
    p.add_argument("--max-names", type=int, default=120)
    a = p.parse_args()

    dirs = {t: os.path.join(a.outdir, t) for t in ("objfile", "coff", "demangle", "load")}
    for d in dirs.values():
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    for f in a.elf:
        out = os.path.join(dirs["objfile"], os.path.basename(f))
        subprocess.run([a.objcopy, "--strip-debug", f, out], check=True)
        shutil.copy(out, dirs["load"])
    for f in a.coff:
        shutil.copy(f, dirs["coff"])
        shutil.copy(f, dirs["load"])
    with open(a.names, encoding="latin-1") as fh:
        names = [n.strip() for n in fh if n.strip()][: a.max_names]
    for i, n in enumerate(names):
        for form in range(4):
            with open(os.path.join(dirs["demangle"], f"{i:04d}_{form}"), "wb") as fh:
                fh.write(bytes([form]) + n.encode("latin-1"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Tiny program files that ask the loaders for far more target memory than they hold.

    hostile_images.py OUTDIR

writes into OUTDIR:
  load18.elf   ELF32 ARM executable, 18 PT_LOAD segments of 256 MiB without file bytes
               (16 distinct ranges, two repeated), about 700 bytes
  bss15.coff   VQ-COFF v2 executable, a small .text and 15 adjacent .bss sections of 256 MiB
Each range is within the per-range limit; the sum is not.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import coff_gen  # noqa: E402

SEG = 256 << 20


def elf_many_loads(count=18):
    ehsize, phentsize = 52, 32
    code = struct.pack("<II", 0xE3A00000, 0xEAFFFFFE)  # mov r0, #0; b .
    phoff = ehsize
    code_off = phoff + phentsize * (count + 1)
    ident = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
    hdr = ident + struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, 0x8000, phoff, 0, 0x05000000, ehsize, phentsize,
                              count + 1, 40, 0, 0)
    phdrs = struct.pack("<IIIIIIII", 1, code_off, 0x8000, 0x8000, len(code), len(code), 5, 4)
    for i in range(count):
        addr = ((i % 16) * SEG + 0x10000) & 0xFFFFFFFF
        phdrs += struct.pack("<IIIIIIII", 1, 0, addr, addr, 0, SEG, 6, 4)
    return hdr + phdrs + code


def coff_many_bss(count=15):
    c = coff_gen.Coff()
    c.sections.append(coff_gen.Section(".text", paddr=0x8000, flags=coff_gen.STYP_TEXT,
                                       data=struct.pack("<II", 0xE3A00000, 0xEAFFFFFE)))
    for i in range(count):
        c.sections.append(coff_gen.Section(".bss", paddr=0x10000000 + i * SEG, flags=coff_gen.STYP_BSS, size=SEG))
    return coff_gen.build(c)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: hostile_images.py OUTDIR\n")
        return 2
    os.makedirs(argv[1], exist_ok=True)
    for name, data in (("load18.elf", elf_many_loads()), ("bss15.coff", coff_many_bss())):
        with open(os.path.join(argv[1], name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Writes small VQ-COFF files of versions 0, 1 and 2 in both header byte orders.

    gen_vqcoff.py OUTDIR

makes OUTDIR/v{0,1,2}_{le,be}.coff. Written from the record layouts of the format alone
(standard library only), independently of the C++ reader. Every file holds:

- file header (target 0x97, F_EXEC | F_LITTLE, time stamp 0x12345678) and optional header
  (vstamp 1234, entry 0x100);
- .text (8 bytes at 0x100, alignment 4) with one R_RELLONG (type 17) at 0x104 against
  symbol 8, and line numbers for _main: a start entry and lines 1 and 2;
- a data section at 0x200 (".data" in versions 0 and 1; ".data_long_name", in the string
  table, in version 2), 4 bytes;
- version 2 only: "$build.attributes" (STYP_COPY) with an "aeabi" Tag_File list holding
  Tag_CPU_arch = 4;
- .bss (0x20 bytes at 0x300, no raw data);
- symbols: 0 .file (C_FILE, aux "main.c"), 2 _main (function, aux: size 8, line pointer,
  end index 8), 4 .bf (aux: line 10, 2 line entries, end index 8), 6 .ef (aux: line 12),
  8 a_long_symbol_name (string table), 9 exactly8 (8 characters inline), 10 _undef.
"""
import os
import struct
import sys

F_EXEC, F_LITTLE = 0x2, 0x100
STYP_COPY, STYP_TEXT, STYP_DATA, STYP_BSS = 0x10, 0x20, 0x40, 0x80
C_EXT, C_STAT, C_FCN, C_FILE = 2, 3, 101, 103


def build(version, order):
    e = "<" if order == "le" else ">"
    v2 = version == 2
    strings = bytearray()

    def name8(name):
        if len(name) <= 8:
            return name.encode().ljust(8, b"\0")
        off = 4 + len(strings)
        strings.extend(name.encode() + b"\0")
        return struct.pack(e + "II", 0, off)

    attrs = b"A" + struct.pack("<I", 17) + b"aeabi\0" + b"\x01" + struct.pack("<I", 7) + b"\x06\x04"
    sections = [
        (".text", 0x100, b"\x01\x02\x03\x04\x05\x06\x07\x08", STYP_TEXT | 0x200, 0),
        (".data_long_name" if v2 else ".data", 0x200, b"abcd", STYP_DATA, 0),
    ]
    if v2:
        sections.append(("$build.attributes", 0, attrs, STYP_COPY, 0))
    sections.append((".bss", 0x300, None, STYP_BSS, 0x20))

    fhsz = 20 if version == 0 else 22
    shsz = 48 if v2 else 40
    relsz = 10 if version == 0 else 12
    at = fhsz + 28 + shsz * len(sections)
    raw_at = []
    for s in sections:
        raw_at.append(at if s[2] is not None else 0)
        at += len(s[2]) if s[2] is not None else 0
    rel_at = at
    at += relsz
    lnno_at = at
    at += 18
    sym_at = at

    # section headers (names first: long names fill the string table in section order)
    shdrs = b""
    for i, (name, addr, data, flags, bss_size) in enumerate(sections):
        size = len(data) if data is not None else bss_size
        nrel = 1 if i == 0 else 0
        nln = 3 if i == 0 else 0
        words = struct.pack(e + "6I", addr, addr, size, raw_at[i], rel_at if nrel else 0, lnno_at if nln else 0)
        if v2:
            shdrs += name8(name) + words + struct.pack(e + "III", nrel, nln, flags) + bytes([0, 0]) + struct.pack(e + "H", 0)
        else:
            shdrs += name8(name) + words + struct.pack(e + "HHH", nrel, nln, flags) + bytes([0, 0])

    syms = b""

    def sym(name, value, scnum, typ, sclass, aux=None):
        nonlocal syms
        syms += name8(name) + struct.pack(e + "IhHBB", value, scnum, typ, sclass, 1 if aux else 0)
        if aux:
            syms += aux

    sym(".file", 0, -2, 0, C_FILE, b"main.c".ljust(18, b"\0"))
    sym("_main", 0x100, 1, 0x24, C_EXT, struct.pack(e + "IIII", 0, 8, lnno_at, 8) + b"\0\0")
    sym(".bf", 0x100, 1, 0, C_FCN, struct.pack(e + "IHHII", 0, 10, 2, 0, 8) + b"\0\0")
    sym(".ef", 0x108, 1, 0, C_FCN, struct.pack(e + "IHHII", 0, 12, 0, 0, 0) + b"\0\0")
    sym("a_long_symbol_name", 0x200, 2, 0, C_EXT)
    sym("exactly8", 0x202, 2, 0, C_STAT)
    sym("_undef", 0, 0, 0, C_EXT)
    nsyms = len(syms) // 18

    if version == 0:
        reloc = struct.pack(e + "IhHH", 0x104, 8, 0, 17)
    else:
        reloc = struct.pack(e + "IIHH", 0x104, 8, 0, 17)
    lnno = struct.pack(e + "IH", 2, 0) + struct.pack(e + "IH", 0x100, 1) + struct.pack(e + "IH", 0x104, 2)

    magic = 0x97 if version == 0 else (0xC1 if version == 1 else 0xC2)
    fh = struct.pack(e + "HHIIIHH", magic, len(sections), 0x12345678, sym_at, nsyms, 28, F_EXEC | F_LITTLE)
    if version:
        fh += struct.pack(e + "H", 0x97)
    opt = struct.pack(e + "hhIIIIII", 0x108, 1234, 8, 4, 0x20, 0x100, 0x100, 0x200)
    raw = b"".join(s[2] for s in sections if s[2] is not None)
    table = struct.pack(e + "I", 4 + len(strings)) + bytes(strings) if strings else b""
    return fh + opt + shdrs + raw + reloc + lnno + syms + table


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for version in (0, 1, 2):
        for order in ("le", "be"):
            with open(os.path.join(out, "v%d_%s.coff" % (version, order)), "wb") as f:
                f.write(build(version, order))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Crafted VQ-COFF version 2 files for the COFF model's tests (standard library only).

    coff_gen.py CASE OUT [--expect LISTING]

writes the fixture CASE to OUT and, with --expect, the listing that `coffprobe list`
must print for it. `coff_gen.py --cases` lists the cases. The layout follows the format
directly (header, optional header, section headers, raw data, relocations, line numbers,
symbols, strings) and is independent of the C++ reader and writer.
"""
import struct
import sys

F_EXEC, F_LITTLE, F_BIG = 0x2, 0x100, 0x200
STYP_COPY, STYP_TEXT, STYP_DATA, STYP_BSS = 0x10, 0x20, 0x40, 0x80
C_EXT, C_STAT, C_FCN, C_FILE, C_LABEL, C_NULL = 2, 3, 101, 103, 6, 0
SYM_REL_HIGH = (0x4011, 0x5001, 0xC011)


def is_sym_rel(t):
    return t < 0x4000 or t in SYM_REL_HIGH


def is_fld_rel(t):
    return 0x400D <= t <= 0x4010 or t == 0x4016


class Section:
    def __init__(self, name, paddr=0, flags=0, data=b"", mwidth=0, size=None, relocs=(), lnnos=(), page=0,
                 scnptr=None):
        self.name, self.paddr, self.vaddr, self.flags = name, paddr, paddr, flags
        self.data, self.mwidth, self.page = data, mwidth, page
        unit = 1 if mwidth < 8 else mwidth // 8
        self.size = len(data) // unit if size is None else size
        self.relocs, self.lnnos, self.scnptr = list(relocs), list(lnnos), scnptr


class Symbol:
    def __init__(self, name, value=0, scnum=0, type_=0, sclass=C_EXT, aux=None, numaux=None):
        self.name, self.value, self.scnum, self.type, self.sclass = name, value, scnum, type_, sclass
        self.aux = aux  # 18 raw bytes (in the writer's order) or None
        self.numaux = (1 if aux is not None else 0) if numaux is None else numaux


class Coff:
    def __init__(self, order="<", target=0x97, flags=F_EXEC | F_LITTLE | 0x40, magic=0xC2, opt=True):
        self.order, self.target, self.flags, self.magic = order, target, flags, magic
        self.opt = (0x108, 0, 0x10, 0, 0x100, 0x8000, 0x8000, 0) if opt else None
        self.opthdr_size = 28 if opt else 0
        self.sections, self.symbols = [], []
        self.strtab_len = None      # override of the recorded string-table length
        self.strtab_cut = 0         # bytes of strings left out at the end of the file
        self.strtab_noterm = False  # leave off the last terminator
        self.no_symptr = False      # f_symptr 0: the table follows the furthest block
        self.prefix = b""


def aux_scn(order, length, nreloc=0, nlnno=0):
    return struct.pack(order + "IHH10x", length, nreloc, nlnno)


def aux_func(order, tagndx, fsize, lnnoptr, endndx):
    return struct.pack(order + "IIII2x", tagndx, fsize, lnnoptr, endndx)


def aux_block(order, regmask, lnno, lcnt, framesize, endndx):
    return struct.pack(order + "IHHII2x", regmask, lnno, lcnt, framesize, endndx)


def build(c):
    o = c.order
    strings = bytearray()
    offsets = {}

    def name8(n):
        b = n.encode()
        if len(b) <= 8:
            return b.ljust(8, b"\0")
        if n not in offsets:
            offsets[n] = 4 + len(strings)
            strings.extend(b + b"\0")
        return struct.pack(o + "ii", 0, offsets[n])

    pos = 22 + c.opthdr_size + 48 * len(c.sections)
    for s in c.sections:
        s._scnptr = pos if (s.data and s.scnptr is None) else (s.scnptr or 0)
        pos += len(s.data) if s.scnptr is None else 0
    for s in c.sections:
        s._relptr = pos if s.relocs else 0
        pos += 12 * len(s.relocs)
    for s in c.sections:
        s._lnnoptr = pos if s.lnnos else 0
        pos += 6 * len(s.lnnos)
    nsyms = sum(1 + (1 if sym.aux is not None else 0) for sym in c.symbols)
    symptr = 0 if c.no_symptr else pos

    out = bytearray()
    out += struct.pack(o + "HHiiiHHH", c.magic, len(c.sections), 12345, symptr, nsyms, c.opthdr_size, c.flags,
                       c.target)
    if c.opthdr_size:
        opt = struct.pack(o + "hhiiiiii", *c.opt) if c.opt else b""
        out += opt.ljust(c.opthdr_size, b"\0")
    for s in c.sections:
        out += name8(s.name) + struct.pack(o + "IIiiiiIIIBBH", s.paddr, s.vaddr, s.size, s._scnptr, s._relptr,
                                           s._lnnoptr, len(s.relocs), len(s.lnnos), s.flags, s.mwidth, 0, s.page)
    for s in c.sections:
        if s.scnptr is None:
            out += s.data
    for s in c.sections:
        for r in s.relocs:
            vaddr, rtype, a = r[0], r[1], r[2:]
            if is_sym_rel(rtype):
                out += struct.pack(o + "IiHH", vaddr, a[0], a[1], rtype)
            elif is_fld_rel(rtype):
                out += struct.pack(o + "IBBBBHH", vaddr, a[0], a[1], a[2], 0, 0, rtype)
            else:
                out += struct.pack(o + "IIHH", vaddr, a[0], 0, rtype)
    for s in c.sections:
        for word, lnno in s.lnnos:
            out += struct.pack(o + "IH", word, lnno)
    for sym in c.symbols:
        out += name8(sym.name) + struct.pack(o + "IhHbb", sym.value, sym.scnum, sym.type, sym.sclass, sym.numaux)
        if sym.aux is not None:
            out += sym.aux
    if offsets or c.strtab_len is not None:
        body = bytes(strings)
        if c.strtab_noterm and body.endswith(b"\0"):
            body = body[:-1]
        length = 4 + len(body) if c.strtab_len is None else c.strtab_len
        out += struct.pack(o + "I", length) + body[:len(body) - c.strtab_cut]
    return c.prefix + bytes(out)


def listing(c, swapped=None, unknown=()):
    """What `coffprobe list` prints for the file (names in `unknown` read as "unknown")."""
    host = "<" if sys.byteorder == "little" else ">"
    sw = (c.order != host) if swapped is None else swapped
    nm = lambda n: "unknown" if n in unknown else n
    lines = ["header magic 0x%04x nscns %d opthdr %d flags 0x%04x target 0x%04x" %
             (c.magic, len(c.sections), c.opthdr_size, c.flags, c.target), "swapped %d" % sw]
    if c.opthdr_size == 28:
        lines.append("opt magic 0x%04x vstamp %d tsize 0x%x dsize 0x%x bsize 0x%x entry 0x%08x text 0x%08x data 0x%08x"
                     % tuple(x & 0xFFFF if i < 2 else x & 0xFFFFFFFF for i, x in enumerate(c.opt)))
    index_of = {}
    i = 0
    for sym in c.symbols:
        index_of[i] = sym
        i += 1 + (1 if sym.aux is not None else 0)
    for n, s in enumerate(c.sections, 1):
        unit = 1 if s.mwidth < 8 else s.mwidth // 8
        lines.append("section %d %s paddr 0x%08x vaddr 0x%08x size 0x%x octets 0x%x flags 0x%05x mwidth %d page %d "
                     "nreloc %d nlnno %d" % (n, nm(s.name), s.paddr & 0xFFFFFFFF, s.vaddr & 0xFFFFFFFF, s.size,
                                             s.size * unit, s.flags, unit * 8, s.page,
                                             len(s.relocs), len(s.lnnos)))
        if s.data:
            lines.append("  data %s" % s.data[:16].hex())
        for r in s.relocs:
            vaddr, rtype, a = r[0], r[1], r[2:]
            if is_sym_rel(rtype):
                target = index_of.get(a[0])
                lines.append("  reloc 0x%08x 0x%04x sym %s disp %d" %
                             (vaddr & 0xFFFFFFFF, rtype, nm(target.name) if target else "-", a[1]))
            elif is_fld_rel(rtype):
                lines.append("  reloc 0x%08x 0x%04x field %d %d %d" % (vaddr & 0xFFFFFFFF, rtype, a[0], a[1], a[2]))
            else:
                lines.append("  reloc 0x%08x 0x%04x value 0x%08x" % (vaddr & 0xFFFFFFFF, rtype, a[0]))
        for word, lnno in s.lnnos:
            if lnno == 0:
                target = index_of.get(word)
                lines.append("  lnno func %s" % (nm(target.name) if target else "-"))
            else:
                lines.append("  lnno line %d addr 0x%08x" % (lnno, word & 0xFFFFFFFF))
    for i, sym in index_of.items():
        lines.append("symbol %d %s value 0x%08x scnum %d type 0x%04x class %d aux %d" %
                     (i, nm(sym.name), sym.value, sym.scnum, sym.type, sym.sclass, 1 if sym.aux is not None else 0))
    return "\n".join(lines) + "\n"


def case_basic(order="<"):
    c = Coff(order=order)
    o = order
    text = bytes(range(16))
    data = b"\x01\x02\x03\x04\xaa\xbb\xcc\xdd"
    dbg = b"\x11\x00\x00\x00\x02\x00"
    c.sections = [
        Section(".text", 0x8000, STYP_TEXT | 0x200, text,
                relocs=[(0x8004, 0x11, 2, 0), (0x8008, 0x4011, 3, 3), (0x8008, 0x4013, 0x12345678),
                        (0x8008, 0x400F, 1, 16, 2)],
                lnnos=[(3, 0), (0x8000, 1), (0x8008, 3)]),
        Section(".data", 0x80000000, STYP_DATA, data, relocs=[(0x80000000, 0x11, 0, 0)]),
        Section(".bss", 0x9000, STYP_BSS, size=0x40),
        Section(".args", 0x9100, STYP_BSS, size=0x100),
        Section(".debug_info", 0, STYP_COPY, dbg, mwidth=8),
    ]
    c.symbols = [
        Symbol(".text", 0x8000, 1, 0, C_STAT, aux_scn(o, 16, 4, 3)),
        Symbol("C$$IO$$", 0x8008, 1),
        Symbol("_main", 0x8000, 1, 0x24, C_EXT, aux_func(o, 0, 16, 0, 9)),
        Symbol(".bf", 0x8000, 1, 0, C_FCN, aux_block(o, 0xF0, 7, 2, 24, 9)),
        Symbol("C$$EXIT", 0x800C, 1),
        Symbol("a_rather_long_symbol_name", 0x80000004, 2),
        Symbol("__CIOBUF_", 0x80000000, 2),
        Symbol("abs_sym", 0x1234, -1, 0, C_LABEL),
        Symbol("undef", 0, 0),
    ]
    return c


def case_dsp():
    c = case_basic()
    c.target = 0x99
    return c


def case_v1():
    c = case_basic()
    c.magic = 0xC1
    return c


def with_long_section(c):
    c.sections.append(Section(".a_long_section_name", 0xA000, STYP_DATA, b"xyz!"))
    return c


def case_strtab(length=None, cut=0, noterm=False):
    c = with_long_section(case_basic())
    c.strtab_len, c.strtab_cut, c.strtab_noterm = length, cut, noterm
    return c


def case_nosyms():
    c = with_long_section(case_basic())
    for s in c.sections:
        s.relocs = []
        s.lnnos = []
    c.symbols = []
    c.no_symptr = True
    return c


def case_mwidth(width):
    c = case_basic()
    c.sections.append(Section(".odd", 0xB000, STYP_DATA, bytes(range(10)), mwidth=width))
    return c


def case_huge():
    c = case_basic()
    # A size far beyond the file, with its data pointer inside it.
    c.sections.append(Section(".huge", 0xC000, STYP_DATA, size=0x7FFFFFF0, scnptr=22 + 28 + 48 * 6))
    return c


def case_opthdr(size):
    c = case_basic()
    c.opthdr_size = size
    return c


def case_prefixed():
    c = case_basic()
    c.prefix = b"JUNK" * 25
    return c


def aux_file(order, name):
    return name.encode()[:14].ljust(14, b"\0") + b"ZZZZ"  # unused bytes that are not zero


def aux_tag(order, fsize, endndx):
    return struct.pack(order + "4xI4xI2x", fsize, endndx)


def aux_eos(order, tagndx, fsize):
    return struct.pack(order + "II10x", tagndx, fsize)


LONG_G = "g" * 300


def case_debug(order="<"):
    """COFF symbolic debug records: a file symbol, two functions back to back with .bf/.ef,
    a structure tag with a member, a typedef, a null symbol and an undefined function."""
    c = Coff(order=order)
    o = order
    c.sections = [
        Section(".text", 0x8000, STYP_TEXT, bytes(range(16)),
                relocs=[(0x8000, 0x11, 23, 0), (0x8004, 0x11, 24, 0), (0x8004, 0x4011, 4, 0),
                        (0x8004, 0x4013, 7), (0x8004, 0x400F, 0, 32, 1)],
                lnnos=[(4, 0), (0x8000, 1), (0x8004, 2), (10, 0), (0x8008, 1)]),
        Section(".data", 0x80000000, STYP_DATA, b"\0" * 8, relocs=[(0x80000000, 0x11, 24, 0)]),
    ]
    c.symbols = [
        Symbol(".file", 0, -2, 0, C_FILE, aux_file(o, "fourteen_chars")),
        Symbol(".text", 0x8000, 1, 0, C_STAT, aux_scn(o, 16, 5, 5)),
        Symbol("_f", 0x8000, 1, 0x24, C_EXT, aux_func(o, 0, 8, 0, 10)),
        Symbol(".bf", 0x8000, 1, 0, C_FCN, aux_block(o, 0x30, 10, 2, 16, 10)),
        Symbol(".ef", 0x8008, 1, 0, C_FCN, aux_block(o, 0, 12, 0, 0, 0)),
        Symbol(LONG_G, 0x8008, 1, 0x24, C_EXT, aux_func(o, 0, 8, 0, 16)),
        Symbol(".bf", 0x8008, 1, 0, C_FCN, aux_block(o, 0, 20, 1, 8, 16)),
        Symbol(".ef", 0x8010, 1, 0, C_FCN, aux_block(o, 0, 21, 0, 0, 0)),
        Symbol("str", 0, -2, 8, 10, aux_tag(o, 8, 21)),
        Symbol("m", 0, -2, 4, 8),
        Symbol(".eos", 8, -2, 8, 102, aux_eos(o, 16, 8)),
        Symbol("td", 0, -2, 8, 13),
        Symbol("nul", 0, 0, 0, C_NULL),
        Symbol("d1", 0x80000000, 2),
        Symbol("C$$IO$$", 0x8004, 1),
        Symbol("ext_fn", 0, 0, 0x24, C_EXT),
    ]
    return c


def case_dumps():
    """What the model's text and XML dumps tell apart: type words of every flag family, an
    unknown flag bit, a page, memory widths, every relocation class in blocks by address, a
    line entry before the first function entry and a function entry without its symbol."""
    c = Coff()
    o = c.order
    c.sections = [
        Section(".text", 0x8000, STYP_TEXT | STYP_DATA | 0x200, bytes(range(16)), page=1,
                relocs=[(0x8000, 0x11, 2, 0x12), (0x8000, 0x11, -1, 0), (0x8000, 0x4000, 0),
                        (0x8004, 0x4012, 0xFFFFFFFB), (0x8004, 0x4013, 0x8000), (0x8004, 0x4015, 0),
                        (0x8004, 0x4016, 2, 8, 1), (0x8008, 0x5000, 6), (0x800C, 0x5002, 4)],
                lnnos=[(0x8000, 5), (2, 0), (0x8004, 1), (99, 0), (0x8008, 2)]),
        Section(".plain", 0x9000, 0, b"\0" * 4),
        Section(".odd", 0xA000, 0x81000 | 0x100000 | STYP_COPY, b"\0" * 4),
        Section(".debug_line", 0, STYP_COPY, b"\1\2", mwidth=8),
    ]
    c.symbols = [
        Symbol(".text", 0x8000, 1, 0, C_STAT, aux_scn(o, 16, 9, 5)),
        Symbol("_f", 0x8000, 1, 0x24, C_EXT, aux_func(o, 0, 16, 0, 4)),
        Symbol("<&>", 0x9000, 2),
    ]
    return c


CASES = {
    "basic": lambda: case_basic("<"),
    "basic_be": lambda: case_basic(">"),
    "dsp": case_dsp,
    "v1": case_v1,
    "longname": lambda: case_strtab(),
    "strtab_len0": lambda: case_strtab(length=0),
    "strtab_len2": lambda: case_strtab(length=2),
    "strtab_len4": lambda: case_strtab(length=4),
    "strtab_past_end": lambda: case_strtab(length=100000),
    "strtab_short": lambda: case_strtab(cut=5, length=None),
    "strtab_noterm": lambda: case_strtab(noterm=True),
    "nosyms": case_nosyms,
    "mwidth3": lambda: case_mwidth(3),
    "mwidth16": lambda: case_mwidth(16),
    "huge": case_huge,
    "opthdr0": lambda: case_opthdr(0),
    "opthdr40": lambda: case_opthdr(40),
    "prefixed": case_prefixed,
    "debug": lambda: case_debug("<"),
    "debug_be": lambda: case_debug(">"),
    "dumps": case_dumps,
}

# Names that a case's reader must report as "unknown" (no usable string table).
UNKNOWN = {
    "strtab_len0": ("a_rather_long_symbol_name", "__CIOBUF_", ".debug_info", ".a_long_section_name"),
    "strtab_len2": ("a_rather_long_symbol_name", "__CIOBUF_", ".debug_info", ".a_long_section_name"),
    "strtab_len4": ("a_rather_long_symbol_name", "__CIOBUF_", ".debug_info", ".a_long_section_name"),
    "strtab_past_end": ("a_rather_long_symbol_name", "__CIOBUF_", ".debug_info", ".a_long_section_name"),
    "strtab_short": ("a_rather_long_symbol_name", "__CIOBUF_", ".debug_info", ".a_long_section_name"),
}


def main(argv):
    if len(argv) == 2 and argv[1] == "--cases":
        print("\n".join(CASES))
        return 0
    if len(argv) not in (3, 5) or argv[1] not in CASES or (len(argv) == 5 and argv[3] != "--expect"):
        sys.stderr.write("usage: coff_gen.py CASE OUT [--expect LISTING] | --cases\n")
        return 2
    c = CASES[argv[1]]()
    with open(argv[2], "wb") as fh:
        fh.write(build(c))
    if len(argv) == 5:
        with open(argv[4], "w") as fh:
            fh.write(listing(c, unknown=UNKNOWN.get(argv[1], ())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Crafted VQ-COFF version 2 files for the COFF model's tests (standard library only).

    coff_gen.py CASE OUT [--expect LISTING]

writes the fixture CASE to OUT and, with --expect, the listing that `coffprobe list`
must print for it (for the coffdbg cases: what `dwq --coff-debug` lists). `coff_gen.py --cases` lists the cases. The layout follows the format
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


# ---- symbolic-debug cases: a small description, the file it gives, and what
# `dwq --coff-debug` lists for it (functions, globals, lines, frames). ----

C_AUTO, C_REG, C_MOS, C_ARG, C_STRTAG, C_MOU, C_UNTAG, C_TPDEF = 1, 4, 8, 9, 10, 11, 12, 13
C_ENTAG, C_MOE, C_REGPARM, C_FIELD, C_VARARG, C_BLOCK, C_EOS = 15, 16, 17, 18, 27, 100, 102
CT = dict(void=0, schar=1, char=2, short=3, int=4, long=5, float=6, double=7, struct=8, union=9, enum=10,
          ldouble=11, uchar=12, ushort=13, uint=14, ulong=15)
PTR, FCN, ARY = 1, 2, 3
VENEER = 0xA0
# Sizes in bits of the base types, as the type package counts them.
BITS = dict(void=0, schar=8, char=8, short=16, int=32, long=32, float=32, double=64, ldouble=64, uchar=8,
            ushort=16, uint=32, ulong=32)
TEXT, DATA = 0x8000, 0x80000000


def tword(base, *derivs):
    w = CT[base]
    for i, d in enumerate(derivs):
        w |= d << (4 + 2 * i)
    return w


class T:
    """A COFF type: base name, derivations outermost first, array dimensions, tag name."""

    def __init__(self, base, *derivs, dims=(), tag=None):
        self.base, self.derivs, self.dims, self.tag = base, derivs, list(dims), tag

    def word(self):
        return tword(self.base, *self.derivs)

    def bits(self, tags):
        if self.derivs and self.derivs[0] == PTR:
            return 32
        if self.derivs and self.derivs[0] == FCN:
            return 0
        size = tags[self.tag].size if self.tag else (0 if self.base in ("struct", "union") else
                                                   32 if self.base == "enum" else BITS[self.base])
        n, arrays = 1, 0
        for d in self.derivs:
            if d != ARY:
                break
            n *= self.dims[arrays]
            arrays += 1
        return size * n


class Var:
    def __init__(self, name, sclass, t, value=0, scn=0):
        self.name, self.sclass, self.t, self.value, self.scn = name, sclass, t, value, scn


class Label:
    def __init__(self, name, value):
        self.name, self.value = name, value


class Block:
    """A ".bb"/".eb" pair; open_end leaves the ".bb" without an end index."""

    def __init__(self, lo, hi, body, open_end=False):
        self.lo, self.hi, self.body, self.open_end = lo, hi, body, open_end


class Func:
    def __init__(self, name, addr, size, t, sclass=C_EXT, regmask=0, frame=0, lnno=1, lines=(), body=()):
        self.name, self.addr, self.size, self.t, self.sclass = name, addr, size, t, sclass
        self.regmask, self.frame, self.lnno, self.lines, self.body = regmask, frame, lnno, list(lines), list(body)


class Tag:
    """A struct, union or enum tag; size in bits; members (name, type or value, offset, width)."""

    def __init__(self, name, sclass, size, members):
        self.name, self.sclass, self.size, self.members = name, sclass, size, members


class Typedef:
    def __init__(self, name, t):
        self.name, self.t = name, t


class Unit:
    def __init__(self, name, items):
        self.name, self.items = name, items


def debug_units():
    tags_a = [Tag("point", C_STRTAG, 64, [("x", T("int"), 0, 0), ("y", T("int"), 32, 0)]),
              Tag("num", C_UNTAG, 32, [("i", T("int"), 0, 0), ("f", T("float"), 0, 0)]),
              Tag("color", C_ENTAG, 32, [("red", 0), ("green", 1), ("blue", 7)]),
              Tag("bits", C_STRTAG, 32, [("lo", T("uint"), 0, 3), ("hi", T("uint"), 3, 5)])]
    a = Unit("src/alpha_module_with_a_long_path.c", tags_a + [
        Typedef("point_t", T("struct", tag="point")),
        Func("_main", TEXT, 0x40, T("int", FCN), regmask=0x7, frame=16, lnno=10,
             lines=[(TEXT, 1), (TEXT + 8, 2), (TEXT + 0x18, 5)],
             body=[Var("argc", C_ARG, T("int"), 0), Var("argv", C_REGPARM, T("char", PTR, PTR), 1),
                   Var("buf", C_AUTO, T("int", ARY, dims=[4]), 8), Var("i", C_REG, T("int"), 40),
                   Block(TEXT + 8, TEXT + 0x20, [Var("t", C_AUTO, T("short"), 12), Label("again", TEXT + 0x10)])]),
        Func("helper", TEXT + 0x40, 0x20, T("char", FCN, PTR), sclass=C_STAT, regmask=(1 << 14) | (1 << 3),
             frame=8, lnno=30, lines=[(TEXT + 0x42, 1), (TEXT + 0x4a, 3)],
             body=[Var("fmt", C_ARG, T("char", PTR), 0), Var("rest", C_VARARG, T("int"), 4)]),
        Func("_veneer_main", TEXT + 0x60, 8, None),
        Var("_counter", C_EXT, T("int"), DATA, 2),
        Var("_grid", C_STAT, T("int", ARY, ARY, dims=[2, 3]), DATA + 4, 2),
        Var("_origin", C_EXT, T("struct", tag="point"), DATA + 0x1c, 2),
        Var("_value", C_EXT, T("union", tag="num"), DATA + 0x24, 2),
        Var("_hue", C_STAT, T("enum", tag="color"), DATA + 0x28, 2),
        Var("_flags", C_EXT, T("struct", tag="bits"), DATA + 0x2c, 2),
        Var("_elsewhere", C_EXT, T("int"), 0, 0),
        Var("_name_ptr", C_EXT, T("uchar", PTR), DATA + 0x30, 2),
        Var("_rows", C_EXT, T("int", PTR, ARY, PTR, dims=[3]), DATA + 0x34, 2),
    ])
    b = Unit("beta.c", [
        Func("_second", TEXT + 0x68, 0x18, T("void", FCN), regmask=0x3fe, frame=40, lnno=3,
             lines=[(TEXT + 0x68, 1), (TEXT + 0x70, 2), (TEXT + 0x78, 4)],
             body=[Var("n", C_ARG, T("int"), 0),
                   Block(TEXT + 0x70, TEXT + 0x78, [Var("k", C_REG, T("long"), 6)]),
                   Block(TEXT + 0x78, TEXT + 0x7c, [Var("z", C_AUTO, T("int"), 4)], open_end=True)]),
        Var("_counter", C_EXT, T("int"), DATA, 2),
        Var("_small", C_STAT, T("char"), DATA + 0x40, 2),
        Var("_wide", C_EXT, T("double"), DATA + 0x48, 2),
    ])
    return [a, b]


class DebugImage:
    """Symbols of the description with their indexes; end links are filled at the end."""

    def __init__(self, order):
        self.o, self.syms, self.next_index, self.lnnos = order, [], 0, []
        self.fixups = []  # (symbol position, aux builder taking the resolved indexes)

    def add(self, name, value, scnum, type_, sclass, aux=None):
        idx = self.next_index
        self.syms.append(Symbol(name, value, scnum, type_, sclass, b"\0" * 18 if aux is not None else None))
        if aux is not None:
            self.fixups.append((len(self.syms) - 1, aux))
        self.next_index += 2 if aux is not None else 1
        return idx

    def resolve(self):
        for pos, aux in self.fixups:
            self.syms[pos].aux = aux(self)


def aux_sym(order, tagndx, size, dims=()):
    d = (list(dims) + [0, 0, 0, 0])[:4]
    return struct.pack(order + "IIHHHH2x", tagndx, size, *d)


def debug_image(units, order, mutate=None):
    img = DebugImage(order)
    o = order
    tag_index = {}
    ends = {}  # key -> index of the symbol after a scope

    def end(key):
        return lambda im: ends[key]

    def type_aux(t, size=0):
        tagndx = tag_index.get(t.tag, 0) if t and t.tag else 0
        return (lambda im: aux_sym(o, tagndx, size, t.dims)) if t and (t.tag or t.dims or size) else None

    def body(items, fkey):
        for it in items:
            if isinstance(it, Block):
                k = ("bb", id(it))
                img.add(".bb", it.lo, 1, 0, C_BLOCK,
                        (lambda k, b: lambda im: aux_block(o, 0, 0, 0, 0, 0 if b.open_end else ends[k]))(k, it))
                body(it.body, fkey)
                img.add(".eb", it.hi, 1, 0, C_BLOCK, lambda im: aux_block(o, 0, 0, 0, 0, 0))
                ends[k] = img.next_index
            elif isinstance(it, Label):
                img.add(it.name, it.value, 1, 0, C_LABEL)
            else:
                img.add(it.name, it.value, -1 if it.sclass in (C_AUTO, C_ARG, C_VARARG, C_REG, C_REGPARM) else it.scn,
                        it.t.word(), it.sclass, type_aux(it.t))

    for u in units:
        img.add(u.name, 0, -2, 0, C_FILE, lambda im, n=u.name: aux_file(o, n))
        if u is units[0]:
            img.add(".text", TEXT, 1, 0, C_STAT, lambda im: aux_scn(o, 0x100))
            img.add(".data", DATA, 2, 0, C_STAT, lambda im: aux_scn(o, 0x100))
        for it in u.items:
            if isinstance(it, Tag):
                tag_index[it.name] = img.next_index
                k = ("tag", it.name)
                img.add(it.name, 0, -2, tword("enum" if it.sclass == C_ENTAG else
                                              "union" if it.sclass == C_UNTAG else "struct"), it.sclass,
                        (lambda k, sz: lambda im: aux_tag(o, sz, ends[k]))(k, it.size))
                for m in it.members:
                    if it.sclass == C_ENTAG:
                        img.add(m[0], m[1], -2, 0, C_MOE)
                    else:
                        name, t, off, width = m
                        img.add(name, off, -2, t.word(), C_FIELD if width else (C_MOU if it.sclass == C_UNTAG
                                                                              else C_MOS),
                                (lambda w: lambda im: aux_sym(o, 0, w))(width) if width else None)
                img.add(".eos", it.size, -2, 0, C_EOS, lambda im, i=tag_index[it.name], sz=it.size: aux_eos(o, i, sz))
                ends[k] = img.next_index
            elif isinstance(it, Typedef):
                img.add(it.name, 0, -2, it.t.word(), C_TPDEF, type_aux(it.t))
            elif isinstance(it, Func):
                k = ("fn", it.name)
                word = VENEER if it.t is None else it.t.word()
                fi = img.add(it.name, it.addr, 1, word, it.sclass,
                             (lambda k, f: lambda im: aux_func(o, 0, f.size, 0, ends[k]))(k, it))
                img.lnnos.append((fi, 0))
                img.lnnos.extend((a, rel) for a, rel in it.lines)
                img.add(".bf", it.addr, 1, 0, C_FCN,
                        (lambda k, f: lambda im: aux_block(o, f.regmask, f.lnno, len(f.lines), f.frame,
                                                           ends[k]))(k, it))
                body(it.body, k)
                img.add(".ef", it.addr + it.size, 1, 0, C_FCN, lambda im: aux_block(o, 0, 0, 0, 0, 0))
                ends[k] = img.next_index
            else:
                img.add(it.name, it.value, it.scn, it.t.word(), it.sclass, type_aux(it.t))
    if mutate:
        mutate(img, ends, tag_index)
    img.resolve()
    return img


def debug_coff(units, order="<", target=0x97, mutate=None):
    img = debug_image(units, order, mutate)
    c = Coff(order=order, target=target, flags=F_EXEC | (F_LITTLE if order == "<" else F_BIG) | 0x40)
    c.sections = [Section(".text", TEXT, STYP_TEXT, bytes(0x100), lnnos=img.lnnos),
                  Section(".data", DATA, STYP_DATA, bytes(0x100))]
    c.symbols = img.syms
    return c


def demangled(name):
    return name[1:] if name.startswith("_") else name


def debug_listing(units):
    """What `dwq --coff-debug` lists for the description, section by section."""
    tags = {it.name: it for u in units for it in u.items if isinstance(it, Tag)}
    rows = {}  # (address) -> (file, line) of the first row at the address
    fn, gl, ln, fr = [], [], [], []
    seen = set()
    for u in units:
        for it in u.items:
            if not isinstance(it, Func):
                continue
            for a, rel in it.lines:
                rows.setdefault(a, (u.name, it.lnno + rel - 1))
    for u in units:
        for it in u.items:
            if isinstance(it, Func):
                if it.t is None:
                    fn.append("%s 0x%08x 0 - 0" % (demangled(it.name), 0))
                    gl.append("func %s %s 0x%08x 0" % (demangled(it.name), it.name, 0))
                else:
                    f, line = rows.get(it.addr, (u.name, 0))
                    fn.append("%s 0x%08x %u %s %u" % (demangled(it.name), it.addr, it.size, f, line))
                    gl.append("func %s %s 0x%08x %u" % (demangled(it.name), it.name, it.addr, it.size))
                    seen.add((1, it.addr))
                for a, rel in it.lines:
                    ln.append("%s %u 0x%08x" % (u.name, it.lnno + rel - 1, a))
                if it.t is not None:
                    fr.append("FDE 0x%08x..0x%08x" % (it.addr, it.addr + it.size))
                    regs = [14, 4, 5, 6, 7, 8, 9, 10, 11, 12, None, None, None, None, 24]
                    saved = sorted((regs[b] for b in range(15) if it.regmask >> b & 1 and regs[b] is not None),
                                   reverse=True)
                    fr.append("0x%08x r13+%d r26=r14" % (it.addr, it.frame) +
                              "".join(" r%d@cfa-%d" % (r, 4 * (n + 1)) for n, r in enumerate(saved)))
            elif isinstance(it, Var) and it.scn and (it.scn, it.value) not in seen:
                seen.add((it.scn, it.value))
                gl.append("var %s %s 0x%08x %u" % (demangled(it.name), it.name, it.value, it.t.bits(tags) // 8))
    out = []
    for title, lines in (("functions", fn), ("globals", gl), ("lines", ln), ("frames", fr)):
        out.append("[%s]" % title)
        out.extend(lines)
    return "\n".join(out) + "\n"


def mutate_back(img, ends, tags):
    # Block and tag end links that name earlier symbols, the symbol itself and the first entry.
    ends[("tag", "num")] = tags["num"]
    ends[("tag", "point")] = 0
    for k in list(ends):
        if k[0] == "bb":
            ends[k] = 2


def mutate_back_fn(img, ends, tags):
    # A function end at the first entry, one inside a tag: the locals then fall outside.
    ends[("fn", "_main")] = 0
    ends[("fn", "helper")] = tags["point"]


def mutate_cycle(img, ends, tags):
    # Functions whose ends name each other, and tags that name each other.
    ends[("fn", "_main")], ends[("fn", "helper")] = ends[("fn", "helper")], 0
    ends[("fn", "_second")] = ends[("fn", "_main")]
    ends[("tag", "point")], ends[("tag", "num")] = tags["num"], tags["point"]


def mutate_past(img, ends, tags):
    for k in ends:
        if k[0] != "fn":
            ends[k] = 0x7fffffff if k[0] == "tag" else img.next_index + 40


def mutate_past_fn(img, ends, tags):
    ends[("fn", "_second")] = 0x7fffffff


def mutate_dims(img, ends, tags):
    # Four complete dimensions of 65535 (the size saturates) and five array derivations.
    for s in img.syms:
        if s.name == "_grid":
            s.type = tword("int", ARY, ARY, ARY, ARY)
        if s.name == "buf":
            s.type = tword("int", ARY, ARY, ARY, ARY, ARY, PTR)
    for i, (pos, aux) in enumerate(img.fixups):
        if img.syms[pos].name in ("buf", "_grid"):
            img.fixups[i] = (pos, lambda im: aux_sym(img.o, 0, 0, [65535] * 4))


def mutate_tags(img, ends, tags):
    # Tag indexes that name a file symbol, an auxiliary slot and nothing at all.
    bad = {"_origin": 0 + 0, "_value": 1, "_flags": 0x7ffffff0, "_hue": 4}
    for i, (pos, aux) in enumerate(img.fixups):
        n = img.syms[pos].name
        if n in bad:
            img.fixups[i] = (pos, (lambda t: lambda im: aux_sym(img.o, t, 0))(bad[n] if bad[n] else 2))


def mutate_noeos(img, ends, tags):
    # The first 32-bit tag (the union) loses its end: its members run into the next tag.
    for s in img.syms:
        if s.sclass == C_EOS and s.value == 32 and s.name == ".eos":
            s.sclass = C_NULL
            break


DEBUG_MUTATIONS = {"noeos": mutate_noeos, "back": mutate_back, "back_fn": mutate_back_fn, "cycle": mutate_cycle, "past": mutate_past,
                   "past_fn": mutate_past_fn, "dims": mutate_dims, "badtag": mutate_tags}


def case_coffdbg(order, target):
    return debug_coff(debug_units(), order, target), debug_listing(debug_units())


def case_coffdbg_thumb_first():
    """The description with the Thumb function first: the shared frame entry takes its granule."""
    units = debug_units()
    items = units[0].items
    i, j = next(k for k, it in enumerate(items) if isinstance(it, Func) and it.name == "_main"), \
        next(k for k, it in enumerate(items) if isinstance(it, Func) and it.name == "helper")
    items[i], items[j] = items[j], items[i]
    return debug_coff(units), debug_listing(units)


def case_coffdbg_mutated(kind):
    return debug_coff(debug_units(), "<", 0x97, DEBUG_MUTATIONS[kind]), None


def case_coffdbg_deep(depth=600):
    """A function with blocks nested far deeper than any program holds."""
    inner = [Var("z", C_AUTO, T("int"), 4)]
    for _ in range(depth):
        inner = [Block(TEXT + 0x70, TEXT + 0x78, inner)]
    units = debug_units()
    units[1].items[0].body = inner
    return debug_coff(units), None


def case_coffdbg_truncated():
    c = debug_coff(debug_units())
    data = build(c)
    return data[:len(data) - 18 * 7 - 5], None


def case_coffdbg_many(n=3000):
    """Many functions and variables in a few files, for the load bench."""
    units = []
    per = n // 4
    for u in range(4):
        items = []
        for i in range(per):
            k = u * per + i
            items.append(Func("_f%d" % k, TEXT + 16 * k, 16, T("int", FCN), regmask=0x7, frame=16, lnno=k + 1,
                              lines=[(TEXT + 16 * k, 1), (TEXT + 16 * k + 8, 2)],
                              body=[Var("x", C_ARG, T("int"), 0), Var("y", C_AUTO, T("int"), 4)]))
            items.append(Var("_g%d" % k, C_EXT, T("int", ARY, dims=[1 + k % 7]), DATA + 32 * k, 2))
        units.append(Unit("file%d.c" % u, items))
    c = debug_coff(units)
    c.sections[0] = Section(".text", TEXT, STYP_TEXT, bytes(16 * n), lnnos=c.sections[0].lnnos)
    c.sections[1] = Section(".data", DATA, STYP_DATA, bytes(32 * n))
    return c, None


def case_coffdbg_dwarf():
    """The description together with DWARF sections that describe _main once more."""
    c = debug_coff(debug_units())
    abbrev = bytes([1, 0x11, 1, 0x03, 0x08, 0, 0,
                    2, 0x2e, 0, 0x03, 0x08, 0x11, 0x01, 0x12, 0x01, 0x3f, 0x0c, 0, 0, 0])
    dies = (bytes([1]) + b"dw.c\0" + bytes([2]) + b"main\0" + struct.pack("<II", TEXT, TEXT + 0x40) +
            bytes([1, 0]))
    info = struct.pack("<IHIB", 7 + len(dies), 2, 0, 4) + dies
    c.sections += [Section(".debug_abbrev", 0, STYP_COPY, abbrev, mwidth=8),
                   Section(".debug_info", 0, STYP_COPY, info, mwidth=8)]
    return c, None


DEBUG_CASES = {
    "coffdbg_dwarf": case_coffdbg_dwarf,
    "coffdbg": lambda: case_coffdbg("<", 0x97),
    "coffdbg_be": lambda: case_coffdbg(">", 0x97),
    "coffdbg_dsp": lambda: case_coffdbg("<", 0x99),
    "coffdbg_dsp_be": lambda: case_coffdbg(">", 0x99),
    "coffdbg_thumb_first": case_coffdbg_thumb_first,
    "coffdbg_back": lambda: case_coffdbg_mutated("back"),
    "coffdbg_back_fn": lambda: case_coffdbg_mutated("back_fn"),
    "coffdbg_past_fn": lambda: case_coffdbg_mutated("past_fn"),
    "coffdbg_cycle": lambda: case_coffdbg_mutated("cycle"),
    "coffdbg_past": lambda: case_coffdbg_mutated("past"),
    "coffdbg_dims": lambda: case_coffdbg_mutated("dims"),
    "coffdbg_badtag": lambda: case_coffdbg_mutated("badtag"),
    "coffdbg_truncated": case_coffdbg_truncated,
    "coffdbg_noeos": lambda: case_coffdbg_mutated("noeos"),
    "coffdbg_deep": case_coffdbg_deep,
    "coffdbg_many": case_coffdbg_many,
}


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
        print("\n".join(list(CASES) + list(DEBUG_CASES)))
        return 0
    if len(argv) in (3, 5) and argv[1] in DEBUG_CASES and (len(argv) == 3 or argv[3] == "--expect"):
        c, expected = DEBUG_CASES[argv[1]]()
        with open(argv[2], "wb") as fh:
            fh.write(c if isinstance(c, bytes) else build(c))
        if len(argv) == 5:
            with open(argv[4], "w") as fh:
                fh.write(expected or "")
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

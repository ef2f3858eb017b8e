#!/usr/bin/env python3
"""Converts a linked ARM ELF program into a VQ-COFF version 2 executable for armload.

    elf2vqcoff.py [--cpu arm7|arm9e|thumb2] [--host-order little|big|native]
                  [--debug [--maker-style] [--dwarf2-forms]] [--timestamp N]
                  INPUT.out OUTPUT.coff

- File header: magic 0x00C2, target id 0x97, F_EXEC (with F_RELFLG, F_LNNO, F_LSYMS: the
  result has no relocations, line numbers or local symbols), F_LITTLE or F_BIG from the
  ELF, and the CPU generation (arm7 0x20, arm9e 0x40, thumb2 0x60) from the ELF's build
  attributes unless --cpu names it.
- The 28-byte optional header with the ELF entry point.
- One section per allocated ELF section of non-zero size, paddr = vaddr = sh_addr, raw data
  copied unchanged (target byte order); NOBITS sections (.bss, .args, heap, stack) are BSS
  without raw data. --debug adds .debug_abbrev, .debug_info, .debug_line and .debug_frame
  as STYP_COPY, 8-bit units, normalised for the reader (see rebuild_debug); units of DWARF
  versions other than 2-4 (gcc's default is 5) are left out, reported on standard error
  once per version.
- Symbols: global ELF symbols as C_EXT, type 0, C names with a leading '_'; C$$IO$$,
  C$$EXIT and __CIOBUF_ keep their names (armload drops one leading '_' when it looks
  them up); Thumb bit of functions cleared; $a/$t mapping symbols as $CODE32/$CODE16.
- Headers in the byte order of the writing host given by --host-order (default: this
  host's); readers tell it from the magic.

Python 3 standard library only. A malformed input gives a message and exit status 1, and
so does an output that is the input itself (under any name).
"""
import argparse
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vqcoff  # noqa: E402

SHT_PROGBITS = 1
SHT_SYMTAB = 2
SHT_NOBITS = 8
SHT_ARM_ATTRIBUTES = 0x70000003
SHF_WRITE = 0x1
SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4
SHN_UNDEF = 0
SHN_LORESERVE = 0xFF00
SHN_ABS = 0xFFF1
STB_LOCAL = 0
STB_GLOBAL = 1
STB_WEAK = 2
STT_NOTYPE = 0
STT_OBJECT = 1
STT_FUNC = 2
STT_SECTION = 3
STT_FILE = 4
EM_ARM = 40

KEEP_NAMES = {"C$$IO$$", "C$$EXIT", "__CIOBUF_"}

# Tag_CPU_arch values -> core of the simulator
ARCH_TO_CPU = {1: "arm7", 2: "arm7", 3: "arm7",          # v4, v4T, v5T (no E: arm7 rules)
               4: "arm9e", 5: "arm9e",                   # v5TE, v5TEJ
               6: "thumb2", 7: "thumb2", 8: "thumb2", 9: "thumb2", 10: "thumb2"}


class ElfError(Exception):
    pass


class Elf:
    def __init__(self, data):
        self.data = data
        if len(data) < 52 or data[:4] != b"\x7fELF":
            raise ElfError("not an ELF file")
        if data[4] != 1:
            raise ElfError("not a 32-bit ELF file")
        if data[5] not in (1, 2):
            raise ElfError("unknown ELF data encoding %d" % data[5])
        self.big = data[5] == 2
        self.e = ">" if self.big else "<"
        (self.type, self.machine, _ver, self.entry, _phoff, self.shoff, self.eflags, _ehsize,
         _phentsize, _phnum, shentsize, shnum, shstrndx) = self.unpack("HHIIIIIHHHHHH", 16)
        if self.machine != EM_ARM:
            raise ElfError("not an ARM ELF file (machine %d)" % self.machine)
        if self.type != 2:
            raise ElfError("not a linked executable (ELF type %d)" % self.type)
        if shnum == 0 or self.shoff == 0:
            raise ElfError("no section headers")
        if shentsize < 40:
            raise ElfError("section header entries of %d bytes" % shentsize)
        self.need(self.shoff, shentsize * shnum, "section header table")
        self.sections = []
        for i in range(shnum):
            (name, typ, flags, addr, off, size, link, info, align,
             entsize) = self.unpack("IIIIIIIIII", self.shoff + shentsize * i)
            self.sections.append(dict(index=i, name_off=name, type=typ, flags=flags, addr=addr,
                                      offset=off, size=size, link=link, info=info,
                                      align=align, entsize=entsize))
        if shstrndx >= shnum:
            raise ElfError("section name table index %d out of range" % shstrndx)
        names = self.contents(self.sections[shstrndx])
        for s in self.sections:
            s["name"] = self.cstring(names, s["name_off"], "section name")

    def unpack(self, fmt, off):
        size = struct.calcsize(self.e + fmt)
        self.need(off, size, "ELF record")
        return struct.unpack_from(self.e + fmt, self.data, off)

    def need(self, off, size, what):
        if off < 0 or size < 0 or off + size > len(self.data):
            raise ElfError("%s at offset 0x%x, size 0x%x, lies outside the %d-byte file"
                           % (what, off, size, len(self.data)))

    def contents(self, s):
        if s["type"] == SHT_NOBITS:
            return b""
        self.need(s["offset"], s["size"], "contents of section %s" % s.get("name", s["index"]))
        return self.data[s["offset"]:s["offset"] + s["size"]]

    @staticmethod
    def cstring(table, off, what):
        if off >= len(table) and off != 0:
            raise ElfError("%s offset %d outside its string table" % (what, off))
        end = table.find(b"\0", off)
        if end < 0:
            raise ElfError("unterminated %s" % what)
        return table[off:end].decode("latin-1")

    def symbols(self):
        out = []
        for s in self.sections:
            if s["type"] != SHT_SYMTAB:
                continue
            if s["link"] >= len(self.sections):
                raise ElfError("symbol table links to section %d" % s["link"])
            strtab = self.contents(self.sections[s["link"]])
            body = self.contents(s)
            for off in range(0, len(body) - len(body) % 16, 16):
                name, value, size, info, other, shndx = struct.unpack_from(
                    self.e + "IIIBBH", body, off)
                out.append(dict(name=self.cstring(strtab, name, "symbol name"), value=value,
                                size=size, bind=info >> 4, type=info & 0xF, shndx=shndx))
        return out

    def cpu_arch(self):
        """Tag_CPU_arch of the build attributes, or None."""
        for s in self.sections:
            if s["type"] == SHT_ARM_ATTRIBUTES:
                return parse_cpu_arch(self.contents(s), self.e)
        return None


def uleb(buf, pos):
    value = shift = 0
    while True:
        if pos >= len(buf):
            raise ElfError("truncated build attributes")
        b = buf[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, pos


def parse_cpu_arch(buf, e):
    if not buf or buf[0] != ord("A"):
        return None
    pos = 1
    while pos + 4 <= len(buf):
        (length,) = struct.unpack_from(e + "I", buf, pos)
        end = pos + length
        if length < 5 or end > len(buf):
            raise ElfError("malformed build attributes")
        vendor_end = buf.find(b"\0", pos + 4, end)
        if vendor_end < 0:
            raise ElfError("malformed build attributes")
        vendor = buf[pos + 4:vendor_end]
        p = vendor_end + 1
        while vendor == b"aeabi" and p + 5 <= end:
            tag = buf[p]
            (sublen,) = struct.unpack_from(e + "I", buf, p + 1)
            subend = p + sublen
            if sublen < 5 or subend > end:
                raise ElfError("malformed build attributes")
            q = p + 5
            if tag == 1:  # Tag_File: attributes of the whole file
                while q < subend:
                    t, q = uleb(buf, q)
                    if t in (4, 5, 67):                  # NTBS values
                        z = buf.find(b"\0", q, subend)
                        if z < 0:
                            raise ElfError("malformed build attributes")
                        q = z + 1
                    elif t == 6:
                        v, q = uleb(buf, q)
                        return v
                    elif t == 32:                        # ULEB then NTBS
                        _, q = uleb(buf, q)
                        z = buf.find(b"\0", q, subend)
                        q = (z + 1) if z >= 0 else subend
                    elif t < 32 or t % 2 == 0:
                        _, q = uleb(buf, q)
                    else:
                        z = buf.find(b"\0", q, subend)
                        q = (z + 1) if z >= 0 else subend
            p = subend
        pos = end
    return None


def coff_name(name):
    """C names get the toolchain's leading '_'; the C I/O names and '$' names stay."""
    if name in KEEP_NAMES or "$" in name:
        return name
    return "_" + name


def align_bits(align):
    n = 0
    while n < 15 and (1 << (n + 1)) <= align:
        n += 1
    return n << 8


# ---- DWARF normalisation for --debug ----
#
# The reader models DWARF 2-4 units of .debug_abbrev/.debug_info/.debug_line/.debug_frame
# only, with strings inline. The sections are rebuilt: strp strings inlined, units and line
# units of other versions dropped, every table given its own abbreviation table, and every
# length, offset and reference that moves recomputed.

DW_FORM = dict(addr=0x01, block2=0x03, block4=0x04, data2=0x05, data4=0x06, data8=0x07,
               string=0x08, block=0x09, block1=0x0A, data1=0x0B, flag=0x0C, sdata=0x0D,
               strp=0x0E, udata=0x0F, ref_addr=0x10, ref1=0x11, ref2=0x12, ref4=0x13,
               ref8=0x14, ref_udata=0x15, indirect=0x16, sec_offset=0x17, exprloc=0x18,
               flag_present=0x19, ref_sig8=0x20)
F = type("F", (), DW_FORM)
UNIT_REFS = (F.ref1, F.ref2, F.ref4, F.ref_udata)
DW_AT_name, DW_AT_low_pc, DW_AT_high_pc, DW_AT_stmt_list = 0x03, 0x11, 0x12, 0x10
DW_AT_address_class, DW_AT_symbol_name = 0x33, 0x2001
DW_TAG_member, DW_TAG_pointer_type, DW_TAG_subprogram, DW_TAG_variable = 0x0D, 0x0F, 0x2E, 0x34


class Bytes:
    """A bounded reader over one section."""

    def __init__(self, data, e, what):
        self.d, self.e, self.what, self.pos = data, e, what, 0

    def need(self, n):
        if n < 0 or self.pos + n > len(self.d):
            raise ElfError("%s: truncated at offset 0x%x" % (self.what, self.pos))

    def u(self, n):
        self.need(n)
        v = int.from_bytes(self.d[self.pos:self.pos + n], "big" if self.e == ">" else "little")
        self.pos += n
        return v

    def raw(self, n):
        self.need(n)
        b = self.d[self.pos:self.pos + n]
        self.pos += n
        return b

    def uleb(self):
        v, shift = 0, 0
        while True:
            b = self.u(1)
            v |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return v

    def sleb_raw(self):
        start = self.pos
        while self.u(1) & 0x80:
            pass
        return self.d[start:self.pos]

    def cstr(self):
        end = self.d.find(b"\0", self.pos)
        if end < 0:
            raise ElfError("%s: unterminated string at offset 0x%x" % (self.what, self.pos))
        s = self.d[self.pos:end]
        self.pos = end + 1
        return s


def enc_uleb(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)


def read_abbrevs(data, off, e):
    """Declarations of the table at off: code -> (tag, children, [(attr, form)])."""
    r = Bytes(data, e, ".debug_abbrev")
    r.pos = off
    table = {}
    while True:
        code = r.uleb()
        if code == 0:
            return table
        tag, kids = r.uleb(), r.u(1)
        pairs = []
        while True:
            at, form = r.uleb(), r.uleb()
            if at == 0 and form == 0:
                break
            pairs.append((at, form))
        table[code] = (tag, kids, pairs)


class DebugOptions:
    def __init__(self, maker_style=False, dwarf2_forms=False):
        self.maker_style, self.dwarf2_forms = maker_style, dwarf2_forms
        # version -> [units of .debug_info, units of .debug_line] left out; kept units
        self.dropped, self.kept = {}, 0

    def drop(self, version, which):
        self.dropped.setdefault(version, [0, 0])[which] += 1

    def report(self, name):
        """One line per version left out, as the reader reports the versions it skips."""
        for v, (info, line) in sorted(self.dropped.items()):
            parts = ["%d unit%s of .debug_info" % (info, "" if info == 1 else "s")] if info else []
            if line:
                parts.append("%d line unit%s of .debug_line" % (line, "" if line == 1 else "s"))
            hint = "" if self.kept else "; no unit is left: compile with -gdwarf-2 -gstrict-dwarf (or -gdwarf-4)"
            sys.stderr.write("elf2vqcoff.py: %s: DWARF version %d is not supported, only versions 2 to 4 "
                             "are read: %s left out%s\n" % (name, v, " and ".join(parts), hint))


def out_form(form, attr, opts):
    """Form an attribute is written with."""
    if form == F.strp:
        return F.string
    if form in UNIT_REFS:
        # Sizes change when strings are inlined: references get room for any offset.
        return F.ref_addr if opts.maker_style else F.ref4
    if opts.dwarf2_forms:
        if form == F.sec_offset:
            return F.data4
        if form == F.exprloc:
            return F.block
        if form == F.flag_present:
            return F.flag
        if attr == DW_AT_high_pc and form in (F.data1, F.data2, F.data4, F.udata):
            return F.addr
    return form


def read_value(r, form, version, strs, e):
    """One value: ('int', n) | ('bytes', raw) | ('str', s) | ('ref', unit offset) | ..."""
    if form == F.indirect:
        real = r.uleb()
        return ("indirect", real, read_value(r, real, version, strs, e))
    if form in (F.addr, F.data4, F.ref4, F.sec_offset):
        return ("ref" if form == F.ref4 else "int", r.u(4))
    if form == F.ref_addr:
        return ("sref", r.u(4))  # 32-bit DWARF: the address size for version 2 is 4 too
    if form in (F.data2, F.ref2):
        return ("ref" if form == F.ref2 else "int", r.u(2))
    if form in (F.data1, F.ref1, F.flag):
        return ("ref" if form == F.ref1 else "int", r.u(1))
    if form in (F.data8, F.ref8, F.ref_sig8):
        return ("raw", r.raw(8))
    if form in (F.udata, F.ref_udata):
        return ("ref" if form == F.ref_udata else "int", r.uleb())
    if form == F.sdata:
        return ("raw", r.sleb_raw())
    if form == F.string:
        return ("str", r.cstr())
    if form == F.strp:
        off = r.u(4)
        end = strs.find(b"\0", off)
        if off >= len(strs) or end < 0:
            raise ElfError(".debug_str: no string at offset 0x%x" % off)
        return ("str", strs[off:end])
    if form in (F.block1, F.block2, F.block4, F.block, F.exprloc):
        n = {F.block1: 1, F.block2: 2, F.block4: 4}.get(form)
        n = r.u(n) if n else r.uleb()
        return ("block", r.raw(n))
    if form == F.flag_present:
        return ("none",)
    raise ElfError(".debug_info: form 0x%x at offset 0x%x is not known" % (form, r.pos))


def write_value(form, val, e, refmap, unit_base, low_pc):
    def num(v, n):
        return (v & ((1 << (8 * n)) - 1)).to_bytes(n, "big" if e == ">" else "little")
    kind = val[0]
    if kind == "indirect":
        return enc_uleb(val[1]) + write_value(val[1], val[2], e, refmap, unit_base, low_pc)
    if kind == "none":
        return b"\x01" if form == F.flag else b""
    if kind in ("ref", "sref"):
        target = val[1] + (unit_base if kind == "ref" else 0)
        new = refmap.get(target)
        if new is None:
            new = target  # a reference to no entry stays as it is
        if form == F.ref4:
            new -= refmap.get(("unit", unit_base), 0)
        return num(new, 4)
    if kind == "raw":
        return val[1]
    if kind == "str":
        return val[1] + b"\0"
    if kind == "block":
        n = len(val[1])
        head = {F.block1: num(n, 1), F.block2: num(n, 2), F.block4: num(n, 4)}.get(form)
        return (head if head is not None else enc_uleb(n)) + val[1]
    v = val[1]
    if form == F.addr and low_pc is not None:
        v = low_pc + v  # a DWARF 4 high pc is an offset from the low pc
    n = {F.addr: 4, F.data4: 4, F.sec_offset: 4, F.data2: 2, F.data1: 1, F.flag: 1}.get(form)
    return num(v, n) if n else enc_uleb(v)


def rebuild_line(data, e, opts):
    """Line units of versions 2-4, unchanged; old offset -> new offset."""
    out, moved, pos = bytearray(), {}, 0
    while pos + 4 <= len(data):
        r = Bytes(data, e, ".debug_line")
        r.pos = pos
        length = r.u(4)
        if length >= 0xFFFFFFF0:
            break  # 64-bit units are not modelled; nothing after one can be found
        end = min(pos + 4 + length, len(data))
        version = r.u(2) if end - pos >= 6 else 0
        if 2 <= version <= 4:
            moved[pos] = len(out)
            out += data[pos:end]
        else:
            opts.drop(version, 1)
        pos = end
    return bytes(out), moved


def rebuild_info(info, abbrev, strs, line_moved, e, opts):
    """The kept units of .debug_info and their abbreviation tables."""
    units, pos = [], 0
    while pos + 4 <= len(info):
        r = Bytes(info, e, ".debug_info")
        r.pos = pos
        length = r.u(4)
        if length >= 0xFFFFFFF0:
            break
        end = pos + 4 + length
        if end > len(info):
            raise ElfError(".debug_info: unit at 0x%x runs past the section" % pos)
        version = r.u(2)
        if 2 <= version <= 4:
            aoff, asize = r.u(4), r.u(1)
            table = read_abbrevs(abbrev, aoff, e)
            dies = []
            while r.pos < end:
                at = r.pos
                code = r.uleb()
                if code == 0:
                    dies.append((at, 0, None))
                    continue
                if code not in table:
                    raise ElfError(".debug_info: code %d at 0x%x has no declaration" % (code, at))
                tag, kids, pairs = table[code]
                vals = [(a, f, read_value(r, f, version, strs, e)) for a, f in pairs]
                dies.append((at, code, vals))
            units.append(dict(offset=pos, version=version, aoff=aoff, asize=asize,
                              table=table, dies=dies))
            opts.kept += 1
        else:
            opts.drop(version, 0)
        pos = end

    # Abbreviation tables: one per kept unit, declarations transformed alike.
    new_abbrev = bytearray()
    for u in units:
        u["new_aoff"] = len(new_abbrev)
        u["decls"] = {}
        for code, (tag, kids, pairs) in sorted(u["table"].items()):
            out = [(a, out_form(f, a, opts)) for a, f in pairs]
            names = any(a == DW_AT_name for a, _ in pairs)
            extra = []
            if opts.maker_style:
                if names and tag in (DW_TAG_subprogram, DW_TAG_variable, DW_TAG_member) \
                        and not any(a == DW_AT_symbol_name for a, _ in pairs):
                    extra.append((DW_AT_symbol_name, F.string, tag))
                if tag == DW_TAG_pointer_type and not any(a == DW_AT_address_class for a, _ in pairs):
                    extra.append((DW_AT_address_class, F.data1, tag))
            u["decls"][code] = (out, extra)
            new_abbrev += enc_uleb(code) + enc_uleb(tag) + bytes([kids])
            for a, f in out + [(a, f) for a, f, _ in extra]:
                new_abbrev += enc_uleb(a) + enc_uleb(f)
            new_abbrev += b"\0\0"
        new_abbrev += b"\0"

    def encode(refmap):
        out = bytearray()
        for u in units:
            start = len(out)
            refmap[("unit", u["offset"])] = start
            body = bytearray()
            for at, code, vals in u["dies"]:
                refmap[at] = start + 11 + len(body)
                body += enc_uleb(code)
                if code == 0:
                    continue
                out_forms, extra = u["decls"][code]
                low = next((v[1] for a, f, v in vals if a == DW_AT_low_pc and v[0] == "int"), None)
                name = next((v[1] for a, f, v in vals if a == DW_AT_name and v[0] == "str"), b"")
                for (a, f, v), (_, nf) in zip(vals, out_forms):
                    if a == DW_AT_stmt_list and v[0] == "int" and v[1] in line_moved:
                        v = ("int", line_moved[v[1]])
                    is_hi = a == DW_AT_high_pc and nf == F.addr and f != F.addr
                    body += write_value(nf, v, e, refmap, u["offset"], low if is_hi else None)
                for a, f, tag in extra:
                    if a == DW_AT_symbol_name:
                        body += (name if tag == DW_TAG_member else coff_name(name.decode("latin-1"))
                                 .encode("latin-1")) + b"\0"
                    else:
                        body += bytes([32])
            num = lambda v, n: v.to_bytes(n, "big" if e == ">" else "little")
            out += num(7 + len(body), 4) + num(u["version"], 2) + num(u["new_aoff"], 4)
            out += bytes([u["asize"]]) + body
        return bytes(out)

    refmap = {}
    encode(refmap)  # entry offsets; every reference has a fixed size, so they hold
    return encode(refmap), bytes(new_abbrev)


def rebuild_debug(elf, opts):
    """The four modelled sections, normalised: name -> bytes (absent ones left out)."""
    raw = {s["name"]: elf.contents(s) for s in elf.sections
           if s["name"].startswith(".debug_") and s["type"] != SHT_NOBITS}
    out = {}
    line, moved = rebuild_line(raw.get(".debug_line", b""), elf.e, opts)
    if ".debug_info" in raw and ".debug_abbrev" in raw:
        out[".debug_info"], out[".debug_abbrev"] = rebuild_info(
            raw[".debug_info"], raw[".debug_abbrev"], raw.get(".debug_str", b""), moved, elf.e, opts)
    if line:
        out[".debug_line"] = line
    if raw.get(".debug_frame"):
        out[".debug_frame"] = raw[".debug_frame"]
    return out


def convert(elf, cpu=None, debug=None, timestamp=0):
    if cpu is None:
        arch = elf.cpu_arch()
        if arch not in ARCH_TO_CPU:
            raise ElfError("cannot tell the CPU generation from the build attributes "
                           "(Tag_CPU_arch %s); give --cpu" % arch)
        cpu = ARCH_TO_CPU[arch]

    f = vqcoff.CoffFile()
    f.timdat = timestamp
    f.flags = (vqcoff.F_RELFLG | vqcoff.F_EXEC | vqcoff.F_LNNO | vqcoff.F_LSYMS
               | (vqcoff.F_BIG if elf.big else vqcoff.F_LITTLE) | vqcoff.CPU_GENERATIONS[cpu])

    scn_of_elf = {}
    dwarf = rebuild_debug(elf, debug) if debug else {}
    sizes = {"t": 0, "d": 0, "b": 0}
    starts = {}
    for s in elf.sections:
        name = s["name"]
        if s["flags"] & SHF_ALLOC and s["size"]:
            if s["type"] == SHT_NOBITS:
                flags, data, kind = vqcoff.STYP_BSS, None, "b"
            elif s["flags"] & SHF_EXECINSTR:
                flags, data, kind = vqcoff.STYP_TEXT, elf.contents(s), "t"
            else:
                flags, data, kind = vqcoff.STYP_DATA, elf.contents(s), "d"
            sec = vqcoff.Section(name, s["addr"], s["addr"], s["size"],
                                 flags | align_bits(s["align"]), data)
            sizes[kind] += s["size"]
            starts.setdefault(kind, s["addr"])
        elif name in dwarf and dwarf[name]:
            data = dwarf.pop(name)
            sec = vqcoff.Section(name, 0, 0, len(data), vqcoff.STYP_COPY, data, mwidth=8)
        else:
            continue
        f.sections.append(sec)
        scn_of_elf[s["index"]] = len(f.sections)

    f.opthdr = dict(magic=vqcoff.AOUT1MAGIC, vstamp=0, tsize=sizes["t"], dsize=sizes["d"],
                    bsize=sizes["b"], entrypt=elf.entry, text_start=starts.get("t", 0),
                    data_start=starts.get("d", 0))

    def section_for(sym):
        if sym["shndx"] == SHN_ABS:
            return vqcoff.N_ABS
        if sym["shndx"] in scn_of_elf:
            return scn_of_elf[sym["shndx"]]
        # a symbol of a dropped (empty) section: the section holding its address, if any
        for i, sec in enumerate(f.sections, 1):
            if sec.flags & vqcoff.STYP_COPY == 0 and sec.vaddr <= sym["value"] < sec.vaddr + sec.size:
                return i
        return vqcoff.N_ABS

    mapping = []
    for sym in elf.symbols():
        name = sym["name"]
        if sym["shndx"] == SHN_UNDEF or (SHN_LORESERVE <= sym["shndx"] and sym["shndx"] != SHN_ABS):
            continue
        kind = name.split(".", 1)[0]
        if kind in ("$a", "$t") and sym["shndx"] in scn_of_elf:
            mapping.append(vqcoff.Symbol("$CODE32" if kind == "$a" else "$CODE16",
                                         sym["value"] & ~1, scn_of_elf[sym["shndx"]],
                                         sclass=vqcoff.C_LABEL))
            continue
        if sym["bind"] not in (STB_GLOBAL, STB_WEAK) or sym["type"] in (STT_SECTION, STT_FILE):
            continue
        value = sym["value"]
        if sym["type"] == STT_FUNC:
            value &= ~1
        f.symbols.append(vqcoff.Symbol(coff_name(name), value, section_for(sym)))
    mapping.sort(key=lambda m: m.value)
    f.symbols.extend(mapping)
    return f


def same_file(a, b):
    """Device and inode: the same file through a symbolic or hard link too."""
    try:
        sa, sb = os.stat(a), os.stat(b)
    except OSError:
        return False
    return (sa.st_dev, sa.st_ino) == (sb.st_dev, sb.st_ino)


def main(argv):
    ap = argparse.ArgumentParser(description="Linked ARM ELF to VQ-COFF v2 executable.")
    ap.add_argument("--cpu", choices=sorted(vqcoff.CPU_GENERATIONS))
    ap.add_argument("--host-order", choices=["little", "big", "native"], default="native",
                    help="byte order of the headers (the writing host's)")
    ap.add_argument("--debug", action="store_true",
                    help="add .debug_abbrev/info/line/frame, strings inline, DWARF 2-4 units only")
    ap.add_argument("--maker-style", action="store_true",
                    help="with --debug: references as DW_FORM_ref_addr, DW_AT_address_class 32 on "
                         "pointers, DW_AT_symbol_name on functions, variables and members")
    ap.add_argument("--dwarf2-forms", action="store_true",
                    help="with --debug: DWARF 4's sec_offset, exprloc, flag_present and constant "
                         "DW_AT_high_pc as data4, block, flag and addr")
    ap.add_argument("--timestamp", type=int,
                    help="f_timdat (default: SOURCE_DATE_EPOCH, else the current time)")
    ap.add_argument("input")
    ap.add_argument("output")
    a = ap.parse_args(argv[1:])
    order = sys.byteorder if a.host_order == "native" else a.host_order
    stamp = a.timestamp
    if stamp is None:
        stamp = int(os.environ.get("SOURCE_DATE_EPOCH", int(time.time())))
    if same_file(a.input, a.output):
        sys.stderr.write("elf2vqcoff.py: cannot write \"%s\" over the file it was read from\n" % a.output)
        return 1
    try:
        with open(a.input, "rb") as fh:
            elf = Elf(fh.read())
        opts = DebugOptions(a.maker_style, a.dwarf2_forms) if a.debug else None
        image = vqcoff.write(convert(elf, a.cpu, opts, stamp & 0x7FFFFFFF), order)
        if opts:
            opts.report(a.input)
    except OSError as ex:
        sys.stderr.write("elf2vqcoff.py: %s: %s\n" % (a.input, ex.strerror))
        return 1
    except ElfError as ex:
        sys.stderr.write("elf2vqcoff.py: %s: %s\n" % (a.input, ex))
        return 1
    try:
        with open(a.output, "wb") as fh:
            fh.write(image)
    except OSError as ex:
        sys.stderr.write("elf2vqcoff.py: %s: %s\n" % (a.output, ex.strerror))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

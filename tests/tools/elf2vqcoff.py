#!/usr/bin/env python3
"""Converts a linked ARM ELF program into a VQ-COFF version 2 executable for armload.

    elf2vqcoff.py [--cpu arm7|arm9e|thumb2] [--host-order little|big|native]
                  [--debug] [--timestamp N] INPUT.out OUTPUT.coff

- File header: magic 0x00C2, target id 0x97, F_EXEC (with F_RELFLG, F_LNNO, F_LSYMS: the
  result has no relocations, line numbers or local symbols), F_LITTLE or F_BIG from the
  ELF, and the CPU generation (arm7 0x20, arm9e 0x40, thumb2 0x60) from the ELF's build
  attributes unless --cpu names it.
- The 28-byte optional header with the ELF entry point.
- One section per allocated ELF section of non-zero size, paddr = vaddr = sh_addr, raw data
  copied unchanged (target byte order); NOBITS sections (.bss, .args, heap, stack) are BSS
  without raw data. --debug adds the .debug_* sections as STYP_COPY, 8-bit units.
- Symbols: global ELF symbols as C_EXT, type 0, C names with a leading '_'; C$$IO$$,
  C$$EXIT and __CIOBUF_ keep their names (armload drops one leading '_' when it looks
  them up); Thumb bit of functions cleared; $a/$t mapping symbols as $CODE32/$CODE16.
- Headers in the byte order of the writing host given by --host-order (default: this
  host's); readers tell it from the magic.

Python 3 standard library only. A malformed input gives a message and exit status 1.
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


def convert(elf, cpu=None, debug=False, timestamp=0):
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
        elif debug and name.startswith(".debug_") and s["size"] and s["type"] != SHT_NOBITS:
            sec = vqcoff.Section(name, 0, 0, s["size"], vqcoff.STYP_COPY, elf.contents(s),
                                 mwidth=8)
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


def main(argv):
    ap = argparse.ArgumentParser(description="Linked ARM ELF to VQ-COFF v2 executable.")
    ap.add_argument("--cpu", choices=sorted(vqcoff.CPU_GENERATIONS))
    ap.add_argument("--host-order", choices=["little", "big", "native"], default="native",
                    help="byte order of the headers (the writing host's)")
    ap.add_argument("--debug", action="store_true", help="add the .debug_* sections")
    ap.add_argument("--timestamp", type=int,
                    help="f_timdat (default: SOURCE_DATE_EPOCH, else the current time)")
    ap.add_argument("input")
    ap.add_argument("output")
    a = ap.parse_args(argv[1:])
    order = sys.byteorder if a.host_order == "native" else a.host_order
    stamp = a.timestamp
    if stamp is None:
        stamp = int(os.environ.get("SOURCE_DATE_EPOCH", int(time.time())))
    try:
        with open(a.input, "rb") as fh:
            elf = Elf(fh.read())
        image = vqcoff.write(convert(elf, a.cpu, a.debug, stamp & 0x7FFFFFFF), order)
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

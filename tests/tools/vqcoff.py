#!/usr/bin/env python3
"""VQ-COFF version 2 records, for the test tools (Python 3 standard library only).

    vqcoff.py dump FILE      prints the headers, sections and symbols of FILE

The module side: read(data) -> CoffFile, and write(CoffFile, host_order) -> bytes, used by
elf2vqcoff.py. Every field of the file is checked against the file's size before use; a
malformed file raises CoffError.

Layout written: file header (22 bytes), optional header (28), section headers (48 each),
raw data of each section in section order, symbol table (18 bytes an entry), string table
(only when a name needs it). No relocation or line-number entries.
"""
import struct
import sys

COFF_MAGIC_2 = 0x00C2
MAGIC_ARM = 0x97
AOUT1MAGIC = 0x0108
FILHSZ = 22
AOUTSZ = 28
SCNHSZ = 48
SYMESZ = 18

F_RELFLG = 0x0001
F_EXEC = 0x0002
F_LNNO = 0x0004
F_LSYMS = 0x0008
F_VERSION = 0x00F0
F_LITTLE = 0x0100
F_BIG = 0x0200
FILE_FLAGS = [(F_RELFLG, "F_RELFLG"), (F_EXEC, "F_EXEC"), (F_LNNO, "F_LNNO"),
              (F_LSYMS, "F_LSYMS"), (F_LITTLE, "F_LITTLE"), (F_BIG, "F_BIG"),
              (0x1000, "F_SYMMERGE"), (0x2000, "F_ICODE")]
# CPU-generation values of the ARM family and the core each one selects
CPU_GENERATIONS = {"arm7": 0x20, "arm9e": 0x40, "thumb2": 0x60}

STYP_DSECT = 0x01
STYP_NOLOAD = 0x02
STYP_COPY = 0x10
STYP_TEXT = 0x20
STYP_DATA = 0x40
STYP_BSS = 0x80
SECTION_FLAGS = [(STYP_DSECT, "DSECT"), (STYP_NOLOAD, "NOLOAD"), (STYP_COPY, "COPY"),
                 (STYP_TEXT, "TEXT"), (STYP_DATA, "DATA"), (STYP_BSS, "BSS")]

C_EXT = 2
C_STAT = 3
C_LABEL = 6
C_FILE = 103
N_UNDEF = 0
N_ABS = -1
N_DEBUG = -2
STORAGE_CLASSES = {1: "C_AUTO", 2: "C_EXT", 3: "C_STAT", 6: "C_LABEL", 100: "C_BLOCK",
                   101: "C_FCN", 103: "C_FILE"}


class CoffError(Exception):
    pass


class Section:
    def __init__(self, name, paddr, vaddr, size, flags, data=None, mwidth=0, page=0):
        self.name = name
        self.paddr = paddr
        self.vaddr = vaddr
        self.size = size
        self.flags = flags
        self.data = data          # bytes, or None for a section without raw data
        self.mwidth = mwidth
        self.page = page
        self.scnptr = 0


class Symbol:
    def __init__(self, name, value, scnum, type_=0, sclass=C_EXT, aux=None):
        self.name = name
        self.value = value
        self.scnum = scnum
        self.type = type_
        self.sclass = sclass
        self.aux = aux            # 18 bytes, or None
        self.index = 0


class CoffFile:
    def __init__(self):
        self.magic = COFF_MAGIC_2
        self.timdat = 0
        self.flags = 0
        self.target_id = MAGIC_ARM
        self.opthdr = None        # dict of the optional header fields, or None
        self.sections = []
        self.symbols = []
        self.host_order = "little"   # byte order of the host that wrote the file
        self.nsyms = 0
        self.symptr = 0


OPT_FIELDS = ("magic", "vstamp", "tsize", "dsize", "bsize", "entrypt", "text_start",
              "data_start")


def _u32(v):
    return v & 0xFFFFFFFF


def write(f, host_order="little"):
    """The file image of f, its headers written in host_order ('little' or 'big')."""
    e = "<" if host_order == "little" else ">"
    strtab = bytearray()

    def name_field(name):
        raw = name.encode("latin-1")
        if len(raw) <= 8:
            return raw.ljust(8, b"\0")
        off = 4 + len(strtab)
        strtab.extend(raw + b"\0")
        return struct.pack(e + "iI", 0, off)

    pos = FILHSZ + (AOUTSZ if f.opthdr is not None else 0) + SCNHSZ * len(f.sections)
    for s in f.sections:
        if s.data:
            s.scnptr = pos
            pos += len(s.data)
        else:
            s.scnptr = 0
    symptr = pos
    nsyms = 0
    for sym in f.symbols:
        sym.index = nsyms
        nsyms += 2 if sym.aux is not None else 1

    out = bytearray()
    out += struct.pack(e + "HHiiiHHH", f.magic, len(f.sections), f.timdat, symptr, nsyms,
                       AOUTSZ if f.opthdr is not None else 0, f.flags, f.target_id)
    if f.opthdr is not None:
        o = f.opthdr
        out += struct.pack(e + "hhIIIIII", *(o[k] if k in ("magic", "vstamp") else _u32(o[k])
                                             for k in OPT_FIELDS))
    for s in f.sections:
        out += name_field(s.name)
        out += struct.pack(e + "IIIIIIIIIBBH", _u32(s.paddr), _u32(s.vaddr), s.size, s.scnptr,
                           0, 0, 0, 0, s.flags, s.mwidth, 0, s.page)
    for s in f.sections:
        if s.data:
            out += s.data
    assert len(out) == symptr
    for sym in f.symbols:
        out += name_field(sym.name)
        out += struct.pack(e + "IhHbb", _u32(sym.value), sym.scnum, sym.type, sym.sclass,
                           1 if sym.aux is not None else 0)
        if sym.aux is not None:
            out += sym.aux.ljust(SYMESZ, b"\0")[:SYMESZ]
    if strtab:
        out += struct.pack(e + "I", 4 + len(strtab)) + strtab
    return bytes(out)


def read(data):
    """Parses a VQ-COFF v2 image; raises CoffError for anything malformed."""
    if len(data) < FILHSZ:
        raise CoffError("file shorter than the %d-byte file header" % FILHSZ)
    f = CoffFile()
    (magic,) = struct.unpack_from("<H", data, 0)
    if magic == COFF_MAGIC_2:
        e, f.host_order = "<", "little"
    elif magic == 0xC200:
        e, f.host_order = ">", "big"
    else:
        raise CoffError("bad magic number 0x%04x (bytes %02x %02x)" % (magic, data[0], data[1]))
    (f.magic, nscns, f.timdat, f.symptr, f.nsyms, opthdr, f.flags,
     f.target_id) = struct.unpack_from(e + "HHiiiHHH", data, 0)
    if opthdr not in (0, AOUTSZ):
        raise CoffError("optional header size %d (expected 0 or %d)" % (opthdr, AOUTSZ))
    if f.symptr < 0 or f.nsyms < 0:
        raise CoffError("negative symbol table offset or count")

    def need(off, size, what):
        if off < 0 or size < 0 or off + size > len(data):
            raise CoffError("%s at offset %d, size %d, lies outside the %d-byte file"
                            % (what, off, size, len(data)))

    if opthdr:
        need(FILHSZ, AOUTSZ, "optional header")
        f.opthdr = dict(zip(OPT_FIELDS, struct.unpack_from(e + "hhIIIIII", data, FILHSZ)))
    shoff = FILHSZ + opthdr
    need(shoff, SCNHSZ * nscns, "section table")

    strtab = None
    if f.nsyms:
        stroff = f.symptr + SYMESZ * f.nsyms
        need(f.symptr, SYMESZ * f.nsyms, "symbol table")
        if stroff + 4 <= len(data):
            (strsize,) = struct.unpack_from(e + "I", data, stroff)
            if strsize >= 4:
                need(stroff, strsize, "string table")
                strtab = data[stroff:stroff + strsize]

    def name_of(raw, what):
        if raw[:4] != b"\0\0\0\0":
            return raw.split(b"\0", 1)[0].decode("latin-1")
        (off,) = struct.unpack(e + "I", raw[4:])
        if strtab is None:
            raise CoffError("%s names the string table, but the file has none" % what)
        if off < 4 or off >= len(strtab):
            raise CoffError("%s: string table offset %d outside the table" % (what, off))
        end = strtab.find(b"\0", off)
        if end < 0:
            raise CoffError("%s: unterminated name in the string table" % what)
        return strtab[off:end].decode("latin-1")

    for i in range(nscns):
        off = shoff + SCNHSZ * i
        raw = data[off:off + 8]
        (paddr, vaddr, size, scnptr, relptr, lnnoptr, nreloc, nlnno, flags, mwidth, _res,
         page) = struct.unpack_from(e + "IIIIIIIIIBBH", data, off + 8)
        s = Section(name_of(raw, "section %d" % (i + 1)), paddr, vaddr, size, flags,
                    mwidth=mwidth, page=page)
        s.scnptr = scnptr
        s.relptr, s.lnnoptr, s.nreloc, s.nlnno = relptr, lnnoptr, nreloc, nlnno
        if scnptr and size:
            nbytes = size * (mwidth // 8 if mwidth else 1)
            need(scnptr, nbytes, "raw data of section %s" % s.name)
            s.data = data[scnptr:scnptr + nbytes]
        f.sections.append(s)

    i = 0
    while i < f.nsyms:
        off = f.symptr + SYMESZ * i
        raw = data[off:off + 8]
        value, scnum, type_, sclass, numaux = struct.unpack_from(e + "IhHbb", data, off + 8)
        aux = None
        if numaux > 0:
            if i + 1 >= f.nsyms:
                raise CoffError("symbol %d: auxiliary entry beyond the table" % i)
            aux = data[off + SYMESZ:off + 2 * SYMESZ]
        sym = Symbol(name_of(raw, "symbol %d" % i), value, scnum, type_, sclass, aux)
        sym.index = i
        f.symbols.append(sym)
        i += 2 if aux is not None else 1
    return f


def flag_names(value, table):
    names = [n for bit, n in table if value & bit]
    return " ".join(names) if names else "none"


def cpu_name(flags):
    gen = flags & F_VERSION
    for name, bits in CPU_GENERATIONS.items():
        if bits == gen:
            return name
    return "unknown"


def dump(f, out):
    w = out.write
    w("file header (written by a %s-endian host)\n" % f.host_order)
    w("  magic      0x%04x%s\n" % (f.magic, " (VQ-COFF v2)" if f.magic == COFF_MAGIC_2 else ""))
    w("  target id  0x%04x%s\n" % (f.target_id, " (ARM)" if f.target_id == MAGIC_ARM else ""))
    w("  flags      0x%04x %s, cpu 0x%02x %s, target %s\n"
      % (f.flags, flag_names(f.flags, FILE_FLAGS), f.flags & F_VERSION, cpu_name(f.flags),
         "big-endian" if f.flags & F_BIG else "little-endian"))
    w("  sections   %d\n" % len(f.sections))
    w("  symbols    %d entries at 0x%x\n" % (f.nsyms, f.symptr))
    w("  time stamp %d\n" % f.timdat)
    if f.opthdr is None:
        w("optional header: none\n")
    else:
        o = f.opthdr
        w("optional header (%d bytes)\n" % AOUTSZ)
        w("  magic 0x%04x vstamp %d\n" % (o["magic"] & 0xFFFF, o["vstamp"]))
        w("  tsize 0x%x dsize 0x%x bsize 0x%x\n" % (o["tsize"], o["dsize"], o["bsize"]))
        w("  entry point 0x%08x\n" % o["entrypt"])
        w("  text start 0x%08x data start 0x%08x\n" % (o["text_start"], o["data_start"]))
    w("sections\n")
    w("  %-3s %-16s %-10s %-10s %-10s %-10s %s\n"
      % ("no", "name", "paddr", "vaddr", "size", "scnptr", "flags"))
    for i, s in enumerate(f.sections, 1):
        w("  %-3d %-16s 0x%08x 0x%08x 0x%08x 0x%08x 0x%05x %s align %d mwidth %d page %d\n"
          % (i, s.name, s.paddr, s.vaddr, s.size, s.scnptr, s.flags,
             flag_names(s.flags, SECTION_FLAGS), 1 << ((s.flags & 0xF00) >> 8), s.mwidth,
             s.page))
    w("symbols\n")
    w("  %-6s %-10s %-6s %-6s %-8s %-4s %s\n"
      % ("index", "value", "scnum", "type", "class", "aux", "name"))
    for s in f.symbols:
        w("  %-6d 0x%08x %-6d 0x%04x %-8s %-4d %s\n"
          % (s.index, s.value, s.scnum, s.type, STORAGE_CLASSES.get(s.sclass, str(s.sclass)),
             1 if s.aux is not None else 0, s.name))


def main(argv):
    if len(argv) != 3 or argv[1] != "dump":
        sys.stderr.write("usage: vqcoff.py dump FILE\n")
        return 2
    try:
        with open(argv[2], "rb") as fh:
            data = fh.read()
        f = read(data)
    except OSError as ex:
        sys.stderr.write("vqcoff.py: %s: %s\n" % (argv[2], ex.strerror))
        return 1
    except CoffError as ex:
        sys.stderr.write("vqcoff.py: %s: %s\n" % (argv[2], ex))
        return 1
    dump(f, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Makes test inputs from a linked little- or big-endian ELF32 file, without our C++ code.

  elf_patch.py relro IN OUT [FIRST LAST]
      adds a PT_GNU_RELRO header covering sections FIRST to LAST (default .dynamic to .got);
      the program header table moves to the end of the file to make room.
  elf_patch.py alias IN OUT SECTION OTHER
      gives SECTION the address and file offset of OTHER, so the two overlap.
  elf_patch.py unsort-dynsym IN OUT
      moves the local symbols of .dynsym behind the others, carrying their version
      indexes, the relocations that name them and the SysV hash table along.
"""
import struct
import sys

PT_LOAD, PT_GNU_RELRO = 1, 0x6474E552
SHT_REL, SHT_RELA, SHT_HASH, SHT_DYNSYM, SHT_GNU_VERSYM = 9, 4, 5, 11, 0x6FFFFFFF


class Elf:
    def __init__(self, data):
        self.b = bytearray(data)
        assert self.b[:4] == b"\x7fELF" and self.b[4] == 1, "not an ELF32 file"
        self.e = "<" if self.b[5] == 1 else ">"
        (self.phoff, self.shoff, _, _, self.phentsize, self.phnum, self.shentsize, self.shnum,
         self.shstrndx) = struct.unpack_from(self.e + "IIIHHHHHH", self.b, 28)

    def u32(self, off):
        return struct.unpack_from(self.e + "I", self.b, off)[0]

    def put32(self, off, v):
        struct.pack_into(self.e + "I", self.b, off, v)

    def section(self, i):
        at = self.shoff + i * self.shentsize
        keys = ("name", "type", "flags", "addr", "offset", "size", "link", "info", "align",
                "entsize")
        s = dict(zip(keys, struct.unpack_from(self.e + "10I", self.b, at)))
        s["at"], s["index"] = at, i
        return s

    def sections(self):
        names = self.section(self.shstrndx)
        out = []
        for i in range(self.shnum):
            s = self.section(i)
            end = self.b.index(b"\0", names["offset"] + s["name"])
            s["label"] = self.b[names["offset"] + s["name"]:end].decode()
            out.append(s)
        return out

    def by_name(self, name):
        for s in self.sections():
            if s["label"] == name:
                return s
        sys.exit("no section " + name)

    def phdrs(self):
        return [struct.unpack_from(self.e + "8I", self.b, self.phoff + i * self.phentsize)
                for i in range(self.phnum)]


def relro(elf, first=".dynamic", last=".got"):
    a, z = elf.by_name(first), elf.by_name(last)
    size = z["addr"] + z["size"] - a["addr"]
    headers = elf.phdrs() + [(PT_GNU_RELRO, a["offset"], a["addr"], a["addr"], size, size, 4, 1)]
    while len(elf.b) % 4:
        elf.b.append(0)
    elf.phoff = len(elf.b)
    for h in headers:
        elf.b += struct.pack(elf.e + "8I", *h)
    struct.pack_into(elf.e + "I", elf.b, 28, elf.phoff)
    struct.pack_into(elf.e + "HH", elf.b, 42, 32, len(headers))


def alias(elf, name, other):
    s, o = elf.by_name(name), elf.by_name(other)
    elf.put32(s["at"] + 12, o["addr"])
    elf.put32(s["at"] + 16, o["offset"])


def sysv_hash(name):
    h = 0
    for c in name:
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h ^= g >> 24
        h &= ~g & 0xFFFFFFFF
    return h


def unsort_dynsym(elf):
    secs = elf.sections()
    dynsym = next(s for s in secs if s["type"] == SHT_DYNSYM)
    strtab = secs[dynsym["link"]]
    n = dynsym["size"] // 16
    syms = [bytes(elf.b[dynsym["offset"] + 16 * i:dynsym["offset"] + 16 * i + 16]) for i in range(n)]
    local = [i for i in range(1, n) if syms[i][12] >> 4 == 0]
    assert local, "no local dynamic symbol to move"
    order = [0] + [i for i in range(1, n) if i not in local] + local
    new_of = {old: new for new, old in enumerate(order)}
    for new, old in enumerate(order):
        elf.b[dynsym["offset"] + 16 * new:dynsym["offset"] + 16 * new + 16] = syms[old]
    elf.put32(dynsym["at"] + 28, 1)  # sh_info: no locals before the first global any more
    for s in secs:
        if s["link"] != dynsym["index"]:
            continue
        if s["type"] == SHT_GNU_VERSYM:
            old = [struct.unpack_from(elf.e + "H", elf.b, s["offset"] + 2 * i)[0] for i in range(n)]
            for new, o in enumerate(order):
                struct.pack_into(elf.e + "H", elf.b, s["offset"] + 2 * new, old[o])
        elif s["type"] in (SHT_REL, SHT_RELA):
            step = 8 if s["type"] == SHT_REL else 12
            for at in range(s["offset"], s["offset"] + s["size"], step):
                info = elf.u32(at + 4)
                elf.put32(at + 4, (new_of[info >> 8] << 8) | (info & 0xFF))
        elif s["type"] == SHT_HASH:
            nbucket = elf.u32(s["offset"])
            buckets, chains = [0] * nbucket, [0] * n
            for i in range(1, n):
                name_at = strtab["offset"] + struct.unpack_from(elf.e + "I", elf.b, dynsym["offset"] + 16 * i)[0]
                name = bytes(elf.b[name_at:elf.b.index(b"\0", name_at)])
                h = sysv_hash(name) % nbucket
                chains[i], buckets[h] = buckets[h], i
            struct.pack_into(elf.e + "%dI" % (nbucket + n), elf.b, s["offset"] + 8, *(buckets + chains))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    cmd, src, dst, rest = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    with open(src, "rb") as f:
        elf = Elf(f.read())
    if cmd == "relro":
        relro(elf, *rest)
    elif cmd == "alias":
        alias(elf, *rest)
    elif cmd == "unsort-dynsym":
        unsort_dynsym(elf)
    else:
        sys.exit(__doc__)
    with open(dst, "wb") as f:
        f.write(elf.b)


if __name__ == "__main__":
    main()

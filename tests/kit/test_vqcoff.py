#!/usr/bin/env python3
"""Checks elf2vqcoff.py against readelf's view of the same programs, and vqcoff.py dump on
its output, in both host byte orders.

    test_vqcoff.py PROGRAM_DIR TOOLS_DIR READELF
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

PROGRAMS = TOOLS = READELF = None
CPU_BITS = {"arm7": 0x20, "arm7t": 0x20, "arm9e": 0x40, "thumb2": 0x60,
            "arm7be": 0x20, "arm9ebe": 0x40, "thumb2be8": 0x60}


def readelf(*args):
    return subprocess.run([READELF] + list(args), check=True, stdout=subprocess.PIPE,
                          text=True).stdout


def parse_facts(text):
    """Entry, allocated sections and global symbols from readelf -h -S -s -W of one file."""
    entry = int(re.search(r"Entry point address:\s+0x([0-9a-f]+)", text).group(1), 16)
    sections = []
    syms = {}
    for line in text.splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)"
                     r"\s+[0-9a-f]+\s+([A-Za-z]*)", line)
        if m and "A" in m.group(6) and int(m.group(5), 16):
            sections.append((m.group(1), m.group(2), int(m.group(3), 16), int(m.group(4), 16),
                             int(m.group(5), 16)))
            continue
        m = re.match(r"\s*\d+:\s+([0-9a-f]+)\s+\d+\s+(\w+)\s+(\w+)\s+\w+\s+\w+\s+(\S+)$", line)
        if m and m.group(3) == "GLOBAL":
            syms[m.group(4)] = (int(m.group(1), 16), m.group(2))
    return entry, sections, syms


def elf_facts(path):
    return parse_facts(readelf("-h", "-S", "-s", "-W", path))


def elf_facts_of(paths):
    """elf_facts of many files through one readelf run (it heads each file with "File: ")."""
    text = readelf("-h", "-S", "-s", "-W", *paths)
    parts = re.split(r"^File: (.*)$", text, flags=re.M)
    found = {parts[i]: parse_facts(parts[i + 1]) for i in range(1, len(parts) - 1, 2)}
    return [found[p] for p in paths]


def tool(name, *args, check=True):
    r = subprocess.run([sys.executable, os.path.join(TOOLS, name)] + list(args),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and r.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (name, r.returncode, r.stderr))
    return r


def dump_fields(text):
    """Sections and symbols of a dump as dicts keyed by name."""
    secs, syms = {}, {}
    part = None
    for line in text.splitlines():
        if line in ("sections", "symbols"):
            part = line
            continue
        f = line.split()
        if part == "sections" and f and f[0].isdigit():
            secs[f[1]] = dict(no=int(f[0]), paddr=int(f[2], 16), vaddr=int(f[3], 16),
                              size=int(f[4], 16), scnptr=int(f[5], 16), flags=int(f[6], 16),
                              kind=f[7], mwidth=int(f[f.index("mwidth") + 1]))
        elif part == "symbols" and f and f[0].isdigit():
            syms.setdefault(f[6], []).append(dict(value=int(f[1], 16), scnum=int(f[2]),
                                                  type=int(f[3], 16), sclass=f[4]))
    return secs, syms


class Converter(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def convert(self, prog, *opts):
        out = os.path.join(self.tmp.name, "%s.%d.coff" % (os.path.basename(prog), len(os.listdir(self.tmp.name))))
        tool("elf2vqcoff.py", "--timestamp", "0", *opts, prog, out)
        with open(out, "rb") as f:
            return out, f.read()

    def check_program(self, name, variant, big_target=False):
        prog = os.path.join(PROGRAMS, "%s.%s.out" % (name, variant))
        entry, elf_secs, elf_syms = elf_facts(prog)
        dumps = []
        for order, magic in (("little", b"\xc2\x00"), ("big", b"\x00\xc2")):
            with self.subTest(program=prog, host_order=order):
                path, data = self.convert(prog, "--host-order", order)
                e = "<" if order == "little" else ">"
                # the header fields at their fixed offsets
                self.assertEqual(data[:2], magic)
                f_nscns, = struct.unpack_from(e + "H", data, 2)
                f_opthdr, f_flags, f_target = struct.unpack_from(e + "HHH", data, 16)
                self.assertEqual((f_opthdr, f_target), (28, 0x97))
                self.assertTrue(f_flags & 0x0002, "F_EXEC")
                self.assertEqual(f_flags & 0x00F0, CPU_BITS[variant])
                self.assertEqual(f_flags & 0x0300, 0x0200 if big_target else 0x0100)
                aout_magic, = struct.unpack_from(e + "h", data, 22)
                entrypt, = struct.unpack_from(e + "I", data, 22 + 16)
                self.assertEqual((aout_magic, entrypt), (0x0108, entry))
                self.assertEqual(f_nscns, len(elf_secs))

                text = tool("vqcoff.py", "dump", path).stdout
                self.assertIn("written by a %s-endian host" % order, text)
                self.assertIn("entry point 0x%08x" % entry, text)
                secs, syms = dump_fields(text)
                self.assertEqual([n for n, *_ in elf_secs], sorted(secs, key=lambda n: secs[n]["no"]))
                for sname, stype, addr, off, size in elf_secs:
                    s = secs[sname]
                    self.assertEqual((s["paddr"], s["vaddr"], s["size"]), (addr, addr, size), sname)
                    if stype == "NOBITS":
                        self.assertEqual((s["kind"], s["scnptr"]), ("BSS", 0), sname)
                    else:
                        with open(prog, "rb") as fh:
                            fh.seek(off)
                            self.assertEqual(data[s["scnptr"]:s["scnptr"] + size], fh.read(size), sname)
                self.assertEqual(secs[".args"]["kind"], "BSS")
                self.assertGreaterEqual(secs[".args"]["size"], 0x400)

                for cio in ("C$$IO$$", "C$$EXIT", "__CIOBUF_"):
                    self.assertEqual(len(syms.get(cio, [])), 1, cio)
                    s = syms[cio][0]
                    self.assertEqual((s["value"], s["type"], s["sclass"]), (elf_syms[cio][0], 0, "C_EXT"), cio)
                    self.assertGreater(s["scnum"], 0)
                self.assertEqual(syms["_main"][0]["value"], elf_syms["main"][0] & ~1)
                self.assertNotIn("main", syms)
                self.assertIn("$CODE32", syms)
                if variant in ("arm7t", "thumb2", "thumb2be8"):
                    self.assertIn("$CODE16", syms)
                    self.assertTrue(elf_syms["main"][0] & 1, "Thumb main in the ELF")
                dumps.append(text.splitlines()[1:])
        self.assertEqual(dumps[0], dumps[1], "the two host orders dump alike")

    def test_hello_every_core_variant(self):
        for v in ("arm7", "arm7t", "arm9e", "thumb2"):
            self.check_program("hello", v)

    def test_big_endian_programs(self):
        for v in ("arm7be", "arm9ebe", "thumb2be8"):
            self.check_program("fhello", v, big_target=True)

    def test_cpu_option_and_debug_sections(self):
        prog = os.path.join(PROGRAMS, "hello.arm7.out")
        path, data = self.convert(prog, "--cpu", "thumb2", "--debug")
        flags, = struct.unpack_from("<H" if data[0] == 0xC2 else ">H", data, 18)
        self.assertEqual(flags & 0xF0, 0x60)
        secs, _ = dump_fields(tool("vqcoff.py", "dump", path).stdout)
        for name in (".debug_info", ".debug_abbrev", ".debug_line"):
            self.assertIn(name, secs)  # long names, through the string table
            self.assertEqual(secs[name]["kind"], "COPY")
            self.assertEqual(secs[name]["mwidth"], 8)
        _, plain = self.convert(prog)
        self.assertNotIn(b".debug_info", plain)

    def test_write_of_read_gives_the_same_bytes(self):
        sys.path.insert(0, TOOLS)
        import vqcoff
        for order in ("little", "big"):
            _, data = self.convert(os.path.join(PROGRAMS, "args.thumb2.out"), "--host-order", order)
            self.assertEqual(vqcoff.write(vqcoff.read(data), order), data)

    def test_every_built_coff_program(self):
        sys.path.insert(0, TOOLS)
        import vqcoff
        # The kit's own conversions: each beside its ELF program (other tests add files such as
        # NAME.VARIANT.debug.coff, converted from NAME.VARIANT.out with other options).
        coffs = sorted(n for n in os.listdir(PROGRAMS)
                       if n.endswith(".coff") and os.path.exists(os.path.join(PROGRAMS, n[:-5] + ".out")))
        self.assertTrue(coffs)
        facts = elf_facts_of([os.path.join(PROGRAMS, n[:-5] + ".out") for n in coffs])
        for n, (entry, _, elf_syms) in zip(coffs, facts):
            with self.subTest(program=n):
                with open(os.path.join(PROGRAMS, n), "rb") as f:
                    c = vqcoff.read(f.read())
                self.assertEqual(c.opthdr["entrypt"], entry)
                args = [s for s in c.sections if s.name == ".args"]
                self.assertEqual(len(args), 1)
                self.assertTrue(args[0].flags & vqcoff.STYP_BSS and args[0].data is None)
                names = {s.name: s for s in c.symbols}
                for cio in ("C$$IO$$", "C$$EXIT", "__CIOBUF_"):
                    if n.startswith("nocio."):
                        self.assertNotIn(cio, names)
                    else:
                        self.assertEqual(names[cio].value, elf_syms[cio][0])
                        self.assertEqual((names[cio].sclass, names[cio].type), (vqcoff.C_EXT, 0))

    def test_bad_inputs_give_messages(self):
        bad = os.path.join(self.tmp.name, "bad")
        out = os.path.join(self.tmp.name, "out.coff")
        with open(os.path.join(PROGRAMS, "hello.arm7.out"), "rb") as f:
            elf = f.read()
        _, coff = self.convert(os.path.join(PROGRAMS, "hello.arm7.out"), "--host-order", "little")
        cases = [
            ("elf2vqcoff.py", b"not an elf file at all, just text", "not an ELF file"),
            ("elf2vqcoff.py", elf[:200], "outside"),
            ("elf2vqcoff.py", elf[:4] + b"\x02" + elf[5:], "32-bit"),
            ("vqcoff.py", coff[:10], "shorter"),
            ("vqcoff.py", b"\xc1\x00" + coff[2:], "bad magic"),
            ("vqcoff.py", coff[:len(coff) // 2], "outside"),
        ]
        # a section name pointing before the string table's first string
        patched = bytearray(coff)
        secoff = 22 + 28
        patched[secoff:secoff + 8] = struct.pack("<iI", 0, 2)
        cases.append(("vqcoff.py", bytes(patched), "string table offset"))
        for name, content, message in cases:
            with self.subTest(tool=name, message=message):
                with open(bad, "wb") as f:
                    f.write(content)
                args = ["dump", bad] if name == "vqcoff.py" else [bad, out]
                r = tool(name, *args, check=False)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("Traceback", r.stderr)


if __name__ == "__main__":
    PROGRAMS, TOOLS, READELF = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)

"""The test assembler: encodings anchored on fixed words, packets, headers, byte images, errors.

Run with DSP_DECODE_WORD naming the decoder's probe (ctest sets it): every program here is
also read back by the decoder.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dspasm  # noqa: E402
import vqcoff  # noqa: E402

DECODER = os.environ.get("DSP_DECODE_WORD")


def asm(text, config="dzv-a", order="little"):
    return dspasm.assemble(text, config, order, DECODER)


def words(prog, name=".text"):
    f = vqcoff.read(prog.image)
    sec = next(s for s in f.sections if s.name == name)
    e = "<" if prog.order == "little" else ">"
    return list(struct.unpack(e + "%dI" % (len(sec.data) // 4), sec.data))


def item_at(prog, addr):
    return next(it for it in prog.items if it.addr == addr)


@unittest.skipUnless(DECODER, "DSP_DECODE_WORD is not set")
class Anchors(unittest.TestCase):
    # Words given by their fields or in hex, each reproduced from text; the decoder agrees.
    CASES = [
        ("dzv-a", "[swbp] add .L2X B5, A4, B19", 0x1990B07A),
        ("dzv-a", "nop", 0x00000000),
        ("dzv-a", "nop 5", 0x00008000),
        ("dzv-a", "idle", 0x0001E000),
        ("dzv-a", "mvc .S2 B1, AMR", 0x000403A2),
        ("dzv-a", "mvc .S2 CSR, B4", 0x020403E2),
        ("dzv-a", "mvc .S2 A3, ISR", 0x010C13A2),
        ("dzv-a", "mvc .S2 IFR, B0", 0x000803E2),
        ("varzo", "mvc .S2 TCRR2, B4", 0x027BE3E2),
        ("varzo", "mvc .S2 B2, HWBP1", 0x028BE3A2),
        ("dzv-a", "ldw_i .D2 *+B15[0x1234], A5", 0x029234EC),
        ("dzv-a", "ldw .D2 *+B4[2], A5", 0x029042E4),
        ("dzv-a", "ldw .D2 *B4++[2], A5", 0x029056E4),
        ("dzv-a", "mvk .S1 -1, A3", 0x01FFFFA8),
        ("dzv-a", "mvklh .S2 0x1234, B3", 0x01891A6A),
        ("dzv-a", "addk .S1 100, A0", 0x00003250),
        ("varzo", "swe", 0x10000000),
        ("varzo", "swenr", 0x10002000),
        ("varzo", "aborti", 0x1041C000),
        ("varzo", "ddbg", 0x10008000),
        ("varzo", "dint", 0x10004000),
        ("varzo", "rint", 0x10006000),
        ("varzo", "swbp", 0x1001E000),
        ("varzo", "sploop 7", 0x03038000),
        ("varzo", "[B0] sploop 7", 0x23038000),
        ("varzo", "spmask L1, M2", 0x02070000),
        ("varzo", "spkernel", 0x00034000),
        ("varzo", "efsw .L1 5, A2", 0x0289E358),
        ("varzo", "efsw .L2X 31, A4", 0x0F91F35A),
        ("varzo", "efsdw .L1 5, A1, A2", 0x02882758),
        ("varzo", "efcmd .S1 0x2A5", 0x0A95AF20),
        ("varzo", "efcmd .M2 1", 0x000760F2),
        ("varzo", "efrw .S1 A3", 0x0181CF20),
        ("varzo", "efrdw .S2 B5:B4", 0x0201EF22),
    ]

    def test_words(self):
        by_config = {}
        for config, text, word in self.CASES:
            by_config.setdefault(config, []).append((text, word))
        for config, cases in by_config.items():
            prog = asm("\n".join(t for t, _ in cases), config)
            got = words(prog)
            for (text, want), it in zip(cases, [i for i in prog.items if i.line]):
                with self.subTest(config=config, text=text):
                    self.assertEqual(it.value, want, "%08x" % it.value)
            self.assertEqual(got[:len(cases)], [i.value for i in prog.items if i.line])

    def test_compact_halfwords(self):
        # 0x0C6E is a NOP, or the pad NOP (kind 466) when its header bit makes it parallel.
        prog = asm("~add .L1 A1, A2, A3\n~nop\n~nop\n|| ~nop 3\n", "varzo")
        hws = [it for it in prog.items if it.size == 2]
        self.assertEqual([it.value for it in hws], [0x2130, 0x0C6E, 0x0C6E, 0x4C6E])
        self.assertEqual([it.expect["kind"] for it in hws], [409, 465, 466, 465])
        self.assertEqual(words(prog)[:2], [0x0C6E2130, 0x4C6E0C6E])
        self.assertEqual(words(prog)[7] & 0x3FFF, 0b0100)

    def test_branch_counts_from_its_fetch_packet(self):
        # A b at 0x10004 whose field is 5 lands at 0x10000 + 20.
        prog = asm("nop\nb .S1 there\nnop 5\nnop\nnop\nthere: nop\n")
        b = item_at(prog, 0x10004)
        self.assertEqual(b.value >> 7 & 0x1FFFFF, 5)
        self.assertEqual(b.expect["imm"], 20)


@unittest.skipUnless(DECODER, "DSP_DECODE_WORD is not set")
class Packets(unittest.TestCase):
    def test_packet_runs_into_the_next_fetch_packet_and_the_last_is_padded(self):
        src = "\n".join(["nop"] * 7 + ["mvk .S1 1, A1", "|| mvk .S2 2, B1", "|| nop", "nop 2"])
        prog = asm(src)
        w = words(prog)
        self.assertEqual(len(w), 16)
        self.assertEqual([x & 1 for x in w[6:11]], [0, 1, 1, 0, 0])
        self.assertEqual(w[11:], [1, 1, 1, 1, 0])  # NOPs in parallel, the last one closing
        self.assertEqual(w[10], 0x00002000)

    def test_displacement_from_a_later_word_of_the_packet(self):
        # Branches in words 0, 3 and 7 of their packets reach back and forward alike.
        src = ("back: nop\n" + "nop\n" * 10 + "b .S1 back\n" + "nop\n" * 3 + "[B0] b .S2 fwd\n" +
               "nop 5\n" + "nop\n" * 8 + "fwd: nop\n")
        prog = asm(src)
        b1, b2 = [it for it in prog.items if it.counts == "b"]
        self.assertEqual((b1.addr, b2.addr), (0x1002C, 0x1003C))
        self.assertEqual(b1.expect["imm"], 0x10000 - 0x10020)
        self.assertEqual(b2.expect["imm"], 0x10064 - 0x10020)
        self.assertEqual(b2.value >> 28, 2)

    def test_align_pads_with_parallel_nops(self):
        prog = asm("nop 2\n.align 32\nhere: nop\n")
        self.assertEqual(prog.values["here"], 0x10020)
        self.assertEqual(words(prog)[:8], [0x2000] + [1] * 7)

    def test_parallel_marker_needs_an_instruction_before_it(self):
        for src, msg in [("|| nop\n", "without an instruction"), ("nop\n||\n", "cannot read")]:
            with self.subTest(src=src):
                with self.assertRaisesRegex(dspasm.AsmError, msg):
                    dspasm.assemble(src, check=False)


@unittest.skipUnless(DECODER, "DSP_DECODE_WORD is not set")
class Headers(unittest.TestCase):
    SRC = """
        ~add    .L1 A1, A2, A3
||      ~mvk    .S2 200, B1
        ~nop    3
        mvk     .S1 0x1234, A4          ; word-aligned after a pad halfword
        ~ldw    .D1 *+A4[3], A2
        ~stw    .D2 B1, *B5++[1]
        bnop    .S1 there, 2
        ~bnop   .S2 there, 1
        ~mvk    .L1 -3, A5
there:  ~sub    .L2 B1, B2, B3
        nop
        nop
"""

    def test_layout_pbits_and_branch_scaling(self):
        prog = asm(self.SRC, "varzo")
        w = words(prog)
        hdr = w[7]
        self.assertEqual(hdr >> 28, 0xE)
        items = [it for it in prog.items if it.addr < 0x10020]
        self.assertEqual([(it.addr - 0x10000, it.size, it.counts) for it in items],
                         [(0, 2, "~add"), (2, 2, "~mvk"), (4, 2, "~nop 3"), (6, 2, "pad"),
                          (8, 4, "mvk"), (12, 2, "~ldw"), (14, 2, "~stw"), (16, 4, "bnop"),
                          (20, 2, "~bnop"), (22, 2, "~mvk"), (24, 2, "~sub"), (26, 2, "pad"),
                          (28, 4, "header")])
        self.assertEqual(hdr >> 21 & 0x7F, 0b1101011)
        # Parallel: the ~add with the ~mvk, and each pad with what follows it.
        self.assertEqual(hdr & 0x3FFF, 1 | 1 << 3 | 1 << 13)
        self.assertTrue(hdr & 1 << 15, "a compact branch sets the branch bit")
        bnop = next(it for it in prog.items if it.counts == "bnop")
        there = prog.values["there"]
        self.assertEqual(bnop.value >> 16 & 0xFFF, (there - (bnop.addr & ~31)) // 2)
        cb = next(it for it in prog.items if it.counts == "~bnop")
        self.assertEqual(cb.value >> 6 & 0x7F, (there - (cb.addr & ~31)) // 2)

    def test_byte_images_in_both_orders(self):
        le = asm(self.SRC, "varzo", "little")
        be = dspasm.assemble(self.SRC, "varzo", "big", check=False)  # the same words
        text_le = vqcoff.read(le.image).sections[0].data
        text_be = vqcoff.read(be.image).sections[0].data
        self.assertEqual(words(le), words(be))
        # The halfword at the lower address is bits 15..0 of its word in either order.
        self.assertEqual(text_le[:2], bytes([0x30, 0x21]))
        self.assertEqual(text_be[2:4], bytes([0x21, 0x30]))
        self.assertEqual(text_be[28:32], struct.pack(">I", words(le)[7]))
        f = vqcoff.read(be.image)
        self.assertEqual(f.flags & vqcoff.F_VERSION, 0x60)
        self.assertTrue(f.flags & vqcoff.F_BIG)

    def test_header_flags(self):
        prog = asm(""".compact_header highreg saturate loadnop
                      ~sadd .L1 A17, B18, A19
                      ~ldw  .D1 *+A4[2], A20
                      .compact_header dsize 3
                      ~ldh  .D1 *+A4[1], A1
                      ~sth  .D2 A3, *+B6[1]
                   """, "varzo")
        w = words(prog)
        self.assertEqual(w[7] >> 14 & 0x7F, 0b1100001)  # loadnop, highreg, dsize 0, saturate
        self.assertEqual(w[15] >> 14 & 0x7F, 0b0001100)  # dsize 3
        got = {it.counts: it.expect for it in prog.items if it.size == 2 and it.line}
        self.assertEqual(got["~sadd"]["kind"], 475)
        self.assertEqual((got["~ldw"]["kind"], got["~ldw"]["nop_cycles"]), (446, 4))
        self.assertEqual((got["~ldh"]["kind"], got["~ldh"]["nop_cycles"]), (442, 0))
        self.assertEqual(got["~sth"]["kind"], 500)
        for src, msg in [(".compact_header saturate\n~add .L1 A1, A2, A3", "saturate"),
                         (".compact_header highreg\n~add .L1 A1, A2, A3", "16 to 23"),
                         (".compact_header dsize 3\n~ldhu .D1 *A4, A1", "data size 3"),
                         (".compact_header dsize 9", "header flags")]:
            with self.subTest(src=src):
                with self.assertRaisesRegex(dspasm.AsmError, msg):
                    dspasm.assemble(src, "varzo", check=False)

    def test_compact_code_outside_varzo(self):
        with self.assertRaisesRegex(dspasm.AsmError, "Varzo"):
            asm("~nop\n", "dzv-b")


@unittest.skipUnless(DECODER, "DSP_DECODE_WORD is not set")
class RoundTrip(unittest.TestCase):
    def test_decoder_disagreements_name_the_line(self):
        cases = [
            # Field 0001 is the software breakpoint for every word on DZV-B.
            ("dzv-b", "nop\n[swbp] add .L2X B5, A4, B19\n", r":2: .*561"),
            # 1110 is no condition outside Varzo.
            ("dzv-a", "nop\nnop\n.inst 0xE1883078, 5\n", r":3: .*405"),
            # Under Varzo a constant-offset store with field 0001 is addkb.
            ("varzo", ".inst 0x1000003C, 312\n", r":1: .*kind 29 .*meant 312"),
        ]
        for config, src, msg in cases:
            with self.subTest(config=config):
                with self.assertRaisesRegex(dspasm.AsmError, msg):
                    asm(src, config)

    def test_a_wrong_table_row_is_caught(self):
        form = dspasm.FORMS[("add", "L")]
        saved = form.kind
        form.kind = 6
        try:
            with self.assertRaisesRegex(dspasm.AsmError, r"<source>:1: .*kind 5 .*meant 6"):
                asm("add .L1 A1, A2, A3\n")
        finally:
            form.kind = saved

    def test_no_file_is_written_on_error(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "bad.s")
            out = os.path.join(tmp, "bad.out")
            with open(src, "w") as fh:
                fh.write("nop\n[swbp] nop 2\n")
            r = subprocess.run([sys.executable, dspasm.__file__, "--config", "dzv-b", "--decoder",
                                DECODER, "-o", out, src], capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertRegex(r.stderr, r"bad\.s:2: ")
            self.assertFalse(os.path.exists(out))


class SourceErrors(unittest.TestCase):
    CASES = [
        ("add .L1 A1, A2", "takes 3 operands"),
        ("add .L1 B1, A2, A3", "not on the unit's side"),
        ("add .L1 A1, B2, B3", "not on the unit's side"),
        ("add_i .L1 16, A2, A3", "out of range"),
        ("mvk .S1 0x10000, A1", "out of range"),
        ("add_l .L1 A1, A2, A5", "even register"),
        ("subu_xl .L1 B1, A2, A5", "even register"),
        ("lddw .D1 *A4, A5:A4", "not in the dzv-a configuration"),
        ("ldw .D1 *+B4[1], A1", "needs unit .D2"),
        ("ldw .D2 *+B4[32], A1", "out of range"),
        ("ldw .D2 *+B4[A1], A1", "base's file"),
        ("frob .L1 A1, A2, A3", "no instruction frob"),
        ("b .S1 nowhere", "undefined symbol"),
        ("mvc .S2 B1, TSR", "no control register"),
        ("mvc .S2 AMR, A1", "into a B register"),
        ("[A0] callp .S1 x", "not in the dzv-a"),
        ("[B3] nop", "no condition register"),
        ("nop 10", "out of range"),
        ("x: nop\nx: nop", "defined twice"),
        (".data\nnop", "outside a text section"),
        ("b .S1 0x10002", "not a multiple of 4"),
        ("efsw .L1 1, A2", "not in the dzv-a configuration"),
    ]
    VARZO = [
        ("efsw .L1 32, A2", "tag 32 out of range"),
        ("efcmd .S1 1024", "command 1024 out of range"),
        ("[A1] efrw .S1 A3", "takes no condition"),
        ("efrdw .S1 A5", "even register"),
        ("efrw .S1 B3", "not on the unit's side"),
    ]

    def test_messages(self):
        for config, cases in (("dzv-a", self.CASES), ("varzo", self.VARZO)):
            for src, msg in cases:
                with self.subTest(src=src):
                    with self.assertRaisesRegex(dspasm.AsmError, msg):
                        dspasm.assemble(src, config, check=False)


class Image(unittest.TestCase):
    def test_sections_symbols_entry_and_version(self):
        src = """
            .global start, __CIOBUF_, C$$IO$$, C$$EXIT
            .entry  start
            .bss    __CIOBUF_, 1056, 8
            .data
    msg:    .word   msg, -1
            .half   0x1234
            .text
    start:  nop
    C$$IO$$: nop
    C$$EXIT: nop
    """
        for config, version in [("dzv-a", 0), ("dzv-b", 0x20), ("dzv-f", 0x40), ("varzo", 0x60),
                                ("lumen", 0xC0)]:
            for order in ("little", "big"):
                with self.subTest(config=config, order=order):
                    prog = dspasm.assemble(src, config, order, check=False)
                    f = vqcoff.read(prog.image)
                    self.assertEqual(f.flags & vqcoff.F_VERSION, version)
                    self.assertEqual(bool(f.flags & vqcoff.F_BIG), order == "big")
                    self.assertEqual([(s.name, s.paddr, s.size) for s in f.sections],
                                     [(".text", 0x10000, 32), (".bss", 0x30000, 1056),
                                      (".data", 0x20000, 10)])
                    syms = {s.name: s.value for s in f.symbols}
                    self.assertEqual(syms, {"start": 0x10000, "__CIOBUF_": 0x30000,
                                            "C$$IO$$": 0x10004, "C$$EXIT": 0x10008})
                    self.assertEqual(f.opthdr["entrypt"], 0x10000)
                    e = "<" if order == "little" else ">"
                    self.assertEqual(f.sections[2].data,
                                     struct.pack(e + "IiH", 0x20000, -1, 0x1234))


if __name__ == "__main__":
    unittest.main()

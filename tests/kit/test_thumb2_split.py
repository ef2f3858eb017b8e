#!/usr/bin/env python3
"""The thumb2 variants' assembler rewrite: each form of LDRD/STRD becomes two single-word
transfers, CLZ/RBIT/REV*/UBFX/SBFX/BFC/BFI become sequences computing the same value (checked by
running them on a small model of the instructions they use, over many register values), IT
blocks are regrouped, ARM code is untouched, and every result assembles.

    test_thumb2_split.py KIT_DIR ASSEMBLER
"""
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

KIT = AS = None


def insns(text):
    """Instruction lines of an assembly text, whitespace-normalised."""
    out = []
    for line in text.splitlines():
        line = line.split("@")[0].strip()
        if line and not line.startswith(".") and not line.endswith(":"):
            out.append(" ".join(line.replace(",", ", ").split()))
    return out


M32 = 0xFFFFFFFF
REGS = {"sp": 13, "lr": 14, "pc": 15, "sl": 10, "fp": 11, "ip": 12, "sb": 9}


def rnum(name):
    return REGS[name] if name in REGS else int(name[1:])


def shifted(value, op, k):
    if op == "lsl":
        return (value << k) & M32
    if op == "lsr":
        return value >> k
    if op == "asr":
        return ((value - (1 << 32) if value >> 31 else value) >> k) & M32
    return ((value >> k) | (value << (32 - k))) & M32   # ror


def run(seq, regs, mem):
    """Executes (mnemonic, operands) pairs of the forms the rewrite emits. Flags are never
    touched by them, so there are none here."""
    alu = {"orr": lambda a, b: a | b, "and": lambda a, b: a & b, "eor": lambda a, b: a ^ b,
           "bic": lambda a, b: a & ~b & M32, "add": lambda a, b: (a + b) & M32,
           "sub": lambda a, b: (a - b) & M32}
    for mn, ops in seq:
        if mn in ("ldr", "str"):
            m = re.fullmatch(r"(\w+), \[(\w+)(?:, #(-?\d+))?\](!?)(?:, #(-?\d+))?", ops)
            t, n = rnum(m.group(1)), rnum(m.group(2))
            addr = (regs[n] + int(m.group(3) or 0)) & M32
            if mn == "ldr":
                value = mem[addr]
            else:
                mem[addr] = regs[t]
            if m.group(4):
                regs[n] = addr
            if m.group(5):
                regs[n] = (regs[n] + int(m.group(5))) & M32
            if mn == "ldr":
                regs[t] = value
            continue
        parts = ops.split(", ")
        d = rnum(parts[0])
        if mn in ("mov", "mvn"):
            v = regs[rnum(parts[1])]
            regs[d] = v if mn == "mov" else ~v & M32
        elif mn in ("lsl", "lsr", "asr", "ror"):
            regs[d] = shifted(regs[rnum(parts[1])], mn, int(parts[2][1:]))
        else:
            a = regs[rnum(parts[1])]
            if parts[2].startswith("#"):
                b = int(parts[2][1:], 0)
            else:
                b = regs[rnum(parts[2])]
                if len(parts) == 4:
                    sop, k = parts[3].split(" #")
                    b = shifted(b, sop, int(k))
            regs[d] = alu[mn](a, b)


def rev_bytes(v):
    return int.from_bytes(v.to_bytes(4, "little"), "big")


def sext(v, bits):
    v &= (1 << bits) - 1
    return (v - (1 << bits)) & M32 if v >> (bits - 1) else v


REFERENCE = {
    "clz r0, r1": lambda r: {0: 32 - r[1].bit_length()},
    "clz r3, r3": lambda r: {3: 32 - r[3].bit_length()},
    "rbit r0, r1": lambda r: {0: int("{:032b}".format(r[1])[::-1], 2)},
    "rbit ip, ip": lambda r: {12: int("{:032b}".format(r[12])[::-1], 2)},
    "rev r2, r5": lambda r: {2: rev_bytes(r[5])},
    "rev r0, r0": lambda r: {0: rev_bytes(r[0])},
    "rev16 ip, r4": lambda r: {12: ((r[4] >> 8) & 0x00FF00FF) | ((r[4] << 8) & 0xFF00FF00)},
    "revsh r1, r1": lambda r: {1: sext(((r[1] & 0xFF) << 8) | ((r[1] >> 8) & 0xFF), 16)},
    "ubfx r0, r1, #3, #7": lambda r: {0: (r[1] >> 3) & 0x7F},
    "ubfx r2, r2, #20, #12": lambda r: {2: r[2] >> 20},
    "ubfx r2, r3, #0, #32": lambda r: {2: r[3]},
    "sbfx r0, r1, #4, #9": lambda r: {0: sext(r[1] >> 4, 9)},
    "sbfx r0, r0, #16, #16": lambda r: {0: sext(r[0] >> 16, 16)},
    "bfc r4, #5, #19": lambda r: {4: r[4] & ~(((1 << 19) - 1) << 5) & M32},
    "bfi r0, r1, #8, #12": lambda r: {0: (r[0] & ~(0xFFF << 8) & M32) | ((r[1] & 0xFFF) << 8)},
    "bfi r0, r0, #0, #5": lambda r: {0: (r[0] & ~0x1F & M32) | (r[0] & 0x1F)},
    "bfi r6, r2, #24, #8": lambda r: {6: (r[6] & 0x00FFFFFF) | ((r[2] & 0xFF) << 24)},
    "ldrd r2, r3, [r3]": lambda r: {2: r["m"](r[3]), 3: r["m"](r[3] + 4)},
    "ldrd r0, [r0, #8]": lambda r: {0: r["m"](r[0] + 8), 1: r["m"](r[0] + 12)},
    "ldrd r4, r5, [r1], #-8": lambda r: {4: r["m"](r[1]), 5: r["m"](r[1] + 4), 1: r[1] - 8},
    "ldrd r4, r5, [r1, #16]!": lambda r: {4: r["m"](r[1] + 16), 5: r["m"](r[1] + 20),
                                          1: r[1] + 16},
}


class Semantics(unittest.TestCase):
    def test_sequences_compute_the_instruction(self):
        rng = random.Random(5)
        values = [0, 1, 0x80, 0xFFFF, 0x8000, 0x80000000, M32, 0x12345678, 0x00FF0000]
        for src, ref in REFERENCE.items():
            mn, ops = src.split(" ", 1)
            seq = split.expand(mn, ops, None, "case")
            for trial in range(300):
                regs = [values[trial] if trial < len(values) else rng.getrandbits(32)
                        for _ in range(16)]
                regs[13] = 0x10000
                base = 0x4000
                for i in range(16):
                    if i != 13 and src.startswith("ldrd"):
                        regs[i] = base
                mem = {a: rng.getrandbits(32) for a in range(base - 64, base + 64, 4)}
                mem[regs[13] - 4] = 0xDEAD
                before, words = list(regs), dict(mem)
                want = ref(dict(enumerate(before), m=lambda a: words[a & M32]))
                run(seq, regs, mem)
                for i in range(16):
                    expect = want.get(i, before[i]) & M32
                    self.assertEqual(regs[i], expect, "%s: r%d from %s" % (src, i, before))

    def test_strd_stores_both_words(self):
        for src, addrs, wb in [("strd r2, r3, [r0, #8]", (8, 12), 0),
                               ("strd r2, r3, [r0, #-16]!", (-16, -12), -16),
                               ("strd r2, r3, [r0], #24", (0, 4), 24)]:
            mn, ops = src.split(" ", 1)
            regs = [0] * 16
            regs[0], regs[2], regs[3], regs[13] = 0x4000, 0x11, 0x22, 0x10000
            mem = {}
            run(split.expand(mn, ops, None, "case"), regs, mem)
            self.assertEqual(mem, {0x4000 + addrs[0]: 0x11, 0x4000 + addrs[1]: 0x22}, src)
            self.assertEqual(regs[0], 0x4000 + wb, src)


class Split(unittest.TestCase):
    def rewrite(self, body, mode=".thumb"):
        src = "\t.syntax unified\n\t%s\n%s" % (mode, body)
        return "".join(split.rewrite(src.splitlines(True), "case.s"))

    def assemble(self, text):
        with tempfile.TemporaryDirectory() as d:
            s = os.path.join(d, "x.s")
            with open(s, "w") as f:
                f.write(text)
            r = subprocess.run([AS, "-march=armv6t2", "-o", os.path.join(d, "x.o"), s],
                               stderr=subprocess.PIPE, text=True)
            self.assertEqual(r.returncode, 0, r.stderr + text)

    def test_forms(self):
        cases = [
            ("ldrd r2, r3, [r3]", ["ldr r2, [r3]", "ldr r3, [r3, #4]"]),
            # base register loaded last when it is the first destination
            ("ldrd r0, [r0, #8]", ["ldr r1, [r0, #12]", "ldr r0, [r0, #8]"]),
            ("ldrd r4, r5, [sp, #-8]", ["ldr r4, [sp, #-8]", "ldr r5, [sp, #-4]"]),
            ("strd r6, sl, [sp, #4]", ["str r6, [sp, #4]", "str r10, [sp, #8]"]),
            ("strd r2, r3, [r0, #-16]!", ["str r2, [r0, #-16]!", "str r3, [r0, #4]"]),
            ("ldrd r2, r3, [r0], #8", ["ldr r3, [r0, #4]", "ldr r2, [r0], #8"]),
            ("strd r2, r3, [r1], #-8", ["str r3, [r1, #4]", "str r2, [r1], #-8"]),
            ("ldrd r0, r1, .L5", ["ldr r0, .L5", "ldr r1, .L5+4"]),
        ]
        for src, want in cases:
            with self.subTest(src=src):
                out = self.rewrite("\t%s\n.L5:\n\t.word 1, 2\n" % src)
                self.assertEqual(insns(out), want)
                self.assemble(out)

    def test_every_replacement_assembles(self):
        body = "".join("\t%s\n" % src for src in REFERENCE)
        out = self.rewrite(body)
        self.assertFalse(any(re.match(r"(clz|rbit|rev|ubfx|sbfx|bfc|bfi|ldrd|strd)\b", i)
                             for i in insns(out)), out)
        self.assemble(out)

    def test_it_blocks(self):
        # gcc's "x == 0" inside a condition: every instruction of the sequence stays conditional
        out = self.rewrite("\titttt ne\n\tsubne.w ip, ip, #2\n\tclzne ip, ip\n"
                           "\tmovne.w ip, ip, lsr #5\n\tmovne.w ip, ip, lsl #1\n")
        body = insns(out)
        self.assertEqual(len(body), 3 + 20 + 6)  # 23 instructions under six ITs
        self.assertTrue(all(re.match(r"it[te]* ne$", i) or i.split()[0].endswith(("ne", "ne.w"))
                            for i in body), body)
        self.assemble(out)
        out = self.rewrite("\titte eq\n\tldrdeq r0, r1, [r2]\n\tmoveq r3, #1\n\tmovne r3, #2\n"
                           "\tbx lr\n")
        self.assertEqual(insns(out), ["ittte eq", "ldreq r0, [r2]", "ldreq r1, [r2, #4]",
                                      "moveq r3, #1", "movne r3, #2", "bx lr"])
        self.assemble(out)
        # more than four instructions after the split: a second IT takes the rest
        out = self.rewrite("\titete ne\n\tstrdne r0, r1, [r2]\n\tldrdeq r0, r1, [r3]\n"
                           "\tmovne r4, r5\n\tmoveq r4, r6\n")
        self.assertEqual(insns(out), ["ittee ne", "strne r0, [r2]", "strne r1, [r2, #4]",
                                      "ldreq r0, [r3]", "ldreq r1, [r3, #4]",
                                      "ite ne", "movne r4, r5", "moveq r4, r6"])
        self.assemble(out)
        # an IT block without doubleword transfers is left exactly as it was
        body = "\tite gt\n\tmovgt r0, #1\n\tmovle r0, #0\n"
        self.assertEqual(self.rewrite(body), "\t.syntax unified\n\t.thumb\n" + body)

    def test_it_block_keeps_labels_and_directives(self):
        # gcc -g puts location labels and .loc lines between the instructions of an IT block
        src = ("\t.file 1 \"x.c\"\n\titte ne\n\tclzne r0, r1\n.LVL7:\n\t.loc 1 12 5\n\tmovne r2, r0\n"
               "\tmoveq r2, #0\n\t.word .LVL7\n")
        out = self.rewrite(src)
        lines = [l.strip() for l in out.splitlines()]
        self.assertIn(".LVL7:", lines)
        self.assertIn(".loc 1 12 5", lines)
        # still after the whole sequence and before the MOVNE
        at = lines.index(".LVL7:")
        self.assertEqual(lines[at - 1], "ldrne\tr2, [sp, #-4]", out)
        self.assertEqual(lines[at + 1:at + 4], [".loc 1 12 5", "ite\tne", "movne r2, r0"])
        self.assemble(out)

    def test_far_cbz_relaxed(self):
        # the sequences push the target out of CBZ's reach (126 bytes); without the
        # relaxation this does not assemble
        body = ("\tcbz r0, .Lfar\n\tcbnz r3, .Lfar\n" + "\tclz r1, r2\n" * 8 +
                ".Lfar:\n\tbx lr\n")
        out = self.rewrite(body)
        got = insns(out)
        self.assertEqual(got[:4], ["cbnz r0, .Lt2split_cb1", "b .Lfar", "cbz r3, .Lt2split_cb2",
                                   "b .Lfar"])
        self.assemble(out)
        # a file the rewrite leaves alone keeps its CBZ
        body = "\tcbz r0, .L1\n\tnop\n.L1:\n\tbx lr\n"
        self.assertEqual(self.rewrite(body), "\t.syntax unified\n\t.thumb\n" + body)

    def test_arm_code_untouched(self):
        body = "\tldrd r0, r1, [r2]\n\tstrd r0, r1, [r3, #8]!\n"
        self.assertEqual(self.rewrite(body, ".arm"), "\t.syntax unified\n\t.arm\n" + body)

    def test_refusals(self):
        for body in ["\tldrdeq r0, r1, [r2]\n", "\tldrd r0, r1, [r2, r3]\n",
                     "\tit eq\n"]:
            with self.subTest(body=body):
                with self.assertRaises(split.RewriteError):
                    self.rewrite(body)


if __name__ == "__main__":
    KIT, AS = sys.argv[1], sys.argv[2]
    sys.path.insert(0, KIT)
    import thumb2_split_dual as split  # noqa: E402
    unittest.main(argv=sys.argv[:1])

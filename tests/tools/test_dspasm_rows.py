"""Every row of the assembler's encoding table, in every configuration that has it, read back by
the decoder's probe: one program per configuration, one probe run for all its words."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dspasm  # noqa: E402

DECODER = os.environ.get("DSP_DECODE_WORD")
ADDRESSES = {0: "*-{b}[2]", 1: "*+{b}[2]", 4: "*-{b}[{o}]", 5: "*+{b}[{o}]", 8: "*--{b}[2]",
             9: "*++{b}[2]", 10: "*{b}--[2]", 11: "*{b}++[2]", 12: "*--{b}[{o}]",
             13: "*++{b}[{o}]", 14: "*{b}--[{o}]", 15: "*{b}++[{o}]"}


def operand(kind, own, other, crossable):
    base, _, flag = kind.partition(":")
    even = flag in ("e", "p")
    if base == "d":
        return "%s5:%s4" % (own, own) if flag == "p" else own + ("4" if even else "5")
    if base in ("s1", "s2", "x1", "x2"):
        side = other if base[0] == "x" and crossable else own
        number = {"s1": 3, "x1": 7, "s2": 9, "x2": 11}[base] - (1 if even else 0)
        return side + str(number)
    return {"i5": "-3", "i5s2": "-7", "u5": "9", "a5": "6", "u5b": "24", "u1": "1",
            "c16": "0x8765", "n3": "3", "t5": "21", "c10": "0x2A5"}.get(base, "TARGET")


def form_lines(config):
    isa = dspasm.CONFIGS[config][0]
    lines = []
    for (name, unit), form in dspasm.FORMS.items():
        if not form.set & isa:
            continue
        side = 1 if form.mask & form.value & 2 else 0
        own, other = "AB"[side], "AB"[1 - side]
        ops = [operand(k, own, other, not form.mask & 0x1000) for k in form.ops]
        text = "%s .%s%d %s" % (name, unit, side + 1, ", ".join(ops))
        if "TARGET" in text:
            label = "t%d" % len(lines)
            lines += [text.replace("TARGET", label), label + ": nop"]
        else:
            lines.append(text)
    return lines


def memory_lines(config):
    isa = dspasm.CONFIGS[config][0]
    lines = []
    for name, (st, _m, _v, _k, _s, _na, load, pair) in dspasm.MEM_FORMS.items():
        if not st & isa:
            continue
        modes = dspasm.MODE_NAMES if name == "ldw" or name == "stnw" else (1, 11, 13)
        for mode in modes:
            reg = "A5:A4" if pair else "A5"
            addr = ADDRESSES[mode].format(b="B4", o="B1")
            lines.append("%s .D2 %s" % (name, "%s, %s" % ((addr, reg) if load else (reg, addr))))
    for name, (_v, _k, _s, load) in dspasm.LONG_FORMS.items():
        addr = "*+B14[0x4321]" if name.startswith(("ldb", "stb")) else "*+B15[100]"
        lines.append("%s .D2 %s" % (name, "%s, B3" % addr if load else "B3, %s" % addr))
    return lines


def mvc_lines(config):
    lines = []
    names = sorted(dspasm.MVC_REGS)
    if config == "varzo":
        names += ["gplyb", "emuctl1", "hwbp2", "hwbpc", "tcrr3"]
    for name in names:
        for write in (False, True):
            try:
                dspasm.mvc_register(name, write, config, None)
            except (dspasm.AsmError, AttributeError):
                continue
            lines.append("mvc .S2 A6, %s" % name.upper() if write else
                         "mvc .S2 %s, B6" % name.upper())
    return lines


def plain_lines(config):
    lines = ["nop", "nop 3", "nop 9", "[A1] idle", "nop", "|| nop"]
    if config == "varzo":
        lines += ["swe", "swenr", "aborti", "ddbg", "dint", "rint", "swbp 3", "sploop 2",
                  "[!A0] sploopd 4", "sploopw 1", "spkernel 9", "spkernelr",
                  "spmask L1, S2, D1, M2", "spmaskr L2", "callp .S2 next2", "next2: nop"]
    return lines


@unittest.skipUnless(DECODER, "DSP_DECODE_WORD is not set")
class EveryRow(unittest.TestCase):
    def test_rows_in_every_configuration(self):
        for config in dspasm.CONFIGS:
            lines = form_lines(config) + memory_lines(config) + mvc_lines(config) + \
                plain_lines(config)
            with self.subTest(config=config):
                prog = dspasm.assemble("\n".join(lines), config, "little", DECODER)
                self.assertGreater(len(prog.items), len(lines))

    def test_mvc_register_map_per_configuration(self):
        # The same crlo names different registers: the decoder's kind tells which one it took.
        expect = {"dzv-a": {"strm_hold": 155}, "dzv-b": {"hwbp": 179}, "varzo": {"rilc": 169},
                  "lumen": {"strm_hold": 155}}
        for config, regs in expect.items():
            for name, kind in regs.items():
                with self.subTest(config=config, name=name):
                    prog = dspasm.assemble("mvc .S2 %s, B1" % name, config, "little", DECODER)
                    self.assertEqual(prog.items[0].value >> 18 & 31, 14)
                    self.assertEqual(prog.items[0].expect["kind"], kind)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""DSP test programs with DWARF debug information (Python 3 standard library only).

    dspdwarf.py [--config CONFIG] [--order little|big] [--decoder DSP_DECODE_WORD | --no-check]
                [--listing FILE] -o OUT DESC.json SOURCE...

assembles SOURCE... with dspasm.py (same options) and adds the sections .debug_abbrev and
.debug_info (DWARF version 2, 4-byte addresses, the target's byte order, copy sections that
are not loaded) that DESC.json describes. Every address is a number or a label of the
program:

    {"units": [{"name": "calls.c",
                "functions": [{"name": "main", "symbol": "_main", "low": "_main",
                               "high": "main_end",
                               "branches": [{"at": "call1", "call": "_work"},
                                            {"at": "leave", "call": "_exit", "return": true},
                                            {"at": "ret", "return": true}]}],
                "variables": [{"name": "counter", "symbol": "_counter", "at": "_counter",
                               "type": "int"}]}]}

A function becomes a DW_TAG_subprogram (DW_AT_name, DW_AT_symbol_name, DW_AT_low_pc,
DW_AT_high_pc) whose children are its branch sites: DW_TAG_branch entries with DW_AT_low_pc,
DW_AT_name (the callee's linker name), DW_AT_call and DW_AT_return as given. A variable is
a DW_TAG_variable at a DW_OP_addr location with a base type (char, short, int, long, float,
double). "symbol" may be left out: the entry then has no DW_AT_symbol_name.

As a module: debug_sections(desc, values, order) -> [(name, bytes)], and
build(desc, sources, config, order, decoder, check) -> the dspasm Program with .image
replaced.
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dspasm  # noqa: E402
import mkdsp  # noqa: E402
import vqcoff  # noqa: E402

TAG_COMPILE_UNIT, TAG_SUBPROGRAM, TAG_VARIABLE, TAG_BASE_TYPE, TAG_BRANCH = 0x11, 0x2e, 0x34, 0x24, 0x4088
AT_LOCATION, AT_NAME, AT_BYTE_SIZE, AT_LOW_PC, AT_HIGH_PC = 0x02, 0x03, 0x0b, 0x11, 0x12
AT_EXTERNAL, AT_ENCODING, AT_TYPE = 0x3f, 0x3e, 0x49
AT_SYMBOL_NAME, AT_RETURN, AT_CALL = 0x2001, 0x2009, 0x200a
FORM_ADDR, FORM_BLOCK1, FORM_DATA1, FORM_STRING, FORM_FLAG, FORM_REF_ADDR = 0x01, 0x0a, 0x0b, 0x08, 0x0c, 0x10
OP_ADDR = 0x03
BASE_TYPES = {"char": (1, 6), "short": (2, 5), "int": (4, 5), "long": (4, 5), "float": (4, 4),
              "double": (8, 4)}  # byte size, encoding


class DebugError(Exception):
    pass


def uleb(n):
    out = bytearray()
    while True:
        b = n & 0x7f
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


class Die:
    def __init__(self, tag, attrs, children=()):
        self.tag, self.attrs, self.children = tag, attrs, list(children)  # attrs: (at, form, value)


class Writer:
    """One .debug_abbrev table shared by the units; entries of one shape share a code."""

    def __init__(self, e):
        self.e, self.codes, self.abbrev, self.info = e, {}, bytearray(), bytearray()

    def code(self, die):
        shape = (die.tag, bool(die.children), tuple((a, f) for a, f, _ in die.attrs))
        if shape not in self.codes:
            self.codes[shape] = len(self.codes) + 1
            self.abbrev += uleb(self.codes[shape]) + uleb(die.tag) + bytes([1 if die.children else 0])
            for a, f in shape[2]:
                self.abbrev += uleb(a) + uleb(f)
            self.abbrev += b"\0\0"
        return self.codes[shape]

    def value(self, form, v):
        if form in (FORM_ADDR, FORM_REF_ADDR):
            return struct.pack(self.e + "I", v & 0xFFFFFFFF)
        if form in (FORM_DATA1, FORM_FLAG):
            return bytes([v & 0xFF])
        if form == FORM_STRING:
            return v.encode("latin-1") + b"\0"
        if form == FORM_BLOCK1:
            return bytes([len(v)]) + v
        raise DebugError("form 0x%x" % form)

    def entry(self, die, unit, offsets):
        """Appends die and its children to unit; offsets maps an id to a section offset (the
        system's own reference form, which the reader resolves; earlier entries only)."""
        offsets[id(die)] = len(self.info) + len(unit)
        unit += uleb(self.code(die))
        for _, form, v in die.attrs:
            unit += self.value(form, offsets[id(v)] if form == FORM_REF_ADDR else v)
        for c in die.children:
            self.entry(c, unit, offsets)
        if die.children:
            unit.append(0)

    def unit(self, cu):
        body = bytearray(11)  # header, filled below
        self.entry(cu, body, {})
        struct.pack_into(self.e + "IHIB", body, 0, len(body) - 4, 2, 0, 4)
        self.info += body


def debug_sections(desc, values, order="little"):
    """The (name, bytes) of .debug_abbrev and .debug_info for the description."""
    e = "<" if order == "little" else ">"

    def addr(v, what):
        if isinstance(v, str) and v in values:
            return values[v]
        try:
            return mkdsp.num(v, what)
        except mkdsp.DescError:
            raise DebugError("%s: %r is neither a number nor a label" % (what, v)) from None

    def named(d, name, symbol):
        attrs = [(AT_NAME, FORM_STRING, d[name])] if name in d else []
        return attrs + ([(AT_SYMBOL_NAME, FORM_STRING, d[symbol])] if symbol in d else [])

    w = Writer(e)
    for u in desc.get("units", []):
        kids, types = [], {}
        for i, v in enumerate(u.get("variables", [])):
            what = "%s: variable %d" % (u.get("name", "?"), i)
            t = v.get("type", "int")
            if t not in BASE_TYPES:
                raise DebugError("%s: unknown type %r" % (what, t))
            if t not in types:
                size, enc = BASE_TYPES[t]
                types[t] = Die(TAG_BASE_TYPE, [(AT_NAME, FORM_STRING, t), (AT_ENCODING, FORM_DATA1, enc),
                                               (AT_BYTE_SIZE, FORM_DATA1, size)])
                kids.append(types[t])
            loc = bytes([OP_ADDR]) + struct.pack(e + "I", addr(v["at"], what))
            kids.append(Die(TAG_VARIABLE, named(v, "name", "symbol") +
                            [(AT_LOCATION, FORM_BLOCK1, loc), (AT_TYPE, FORM_REF_ADDR, types[t]),
                             (AT_EXTERNAL, FORM_FLAG, 1)]))
        for i, f in enumerate(u.get("functions", [])):
            what = "%s: function %d" % (u.get("name", "?"), i)
            sites = []
            for b in f.get("branches", []):
                attrs = [(AT_LOW_PC, FORM_ADDR, addr(b["at"], what + " branch"))]
                if "call" in b:
                    attrs += [(AT_NAME, FORM_STRING, b["call"]), (AT_CALL, FORM_FLAG, 1)]
                if b.get("return"):
                    attrs.append((AT_RETURN, FORM_FLAG, 1))
                sites.append(Die(TAG_BRANCH, attrs))
            kids.append(Die(TAG_SUBPROGRAM, named(f, "name", "symbol") +
                            [(AT_LOW_PC, FORM_ADDR, addr(f["low"], what)),
                             (AT_HIGH_PC, FORM_ADDR, addr(f["high"], what)), (AT_EXTERNAL, FORM_FLAG, 1)],
                            sites))
        w.unit(Die(TAG_COMPILE_UNIT, [(AT_NAME, FORM_STRING, u["name"])], kids))
    return [(".debug_abbrev", bytes(w.abbrev) + b"\0"), (".debug_info", bytes(w.info))]


def build(desc, sources, config="dzv-a", order="little", decoder=None, check=True):
    prog = dspasm.assemble(sources, config, order, decoder, check)
    f = vqcoff.read(prog.image)
    for name, data in debug_sections(desc, prog.values, order):
        f.sections.append(vqcoff.Section(name, 0, 0, len(data), vqcoff.STYP_COPY, data))
    prog.image = vqcoff.write(f, f.host_order)
    return prog


def main(argv):
    opts = dspasm.parse_command_line(argv)
    if not opts or len(opts["files"]) < 2:
        sys.stderr.write(__doc__)
        return 2
    files = opts["files"]
    try:
        with open(files[0]) as fh:
            desc = json.load(fh)
        prog = build(desc, dspasm.read_source_files(files[1:]), opts["config"], opts["order"], opts["decoder"],
                     opts["check"])
    except (OSError, ValueError, KeyError, DebugError, dspasm.AsmError, mkdsp.DescError,
            vqcoff.CoffError) as ex:
        sys.stderr.write("dspdwarf.py: %s\n" % ex)
        return 1
    dspasm.write_outputs(prog, opts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

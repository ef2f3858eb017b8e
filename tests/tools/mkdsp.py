#!/usr/bin/env python3
"""Writes VQ-COFF v2 executables for the DSP simulator's tests (Python 3 standard library).

    mkdsp.py [--order little|big] DESC.json -o OUT        one executable from a description
    mkdsp.py check COFFPROBE FILE...                      FILE lists alike in both readers

The description is a JSON object; numbers may be written as strings ("0x1000"):

    {"target_id": 153, "version": "0x20", "order": "little", "flags": 0, "magic": "0xC2",
     "timdat": 0, "opthdr": true, "entry": "C$$IO$$" | 4096,
     "sections": [{"name": ".text", "paddr": "0x1000", "vaddr": "0x1000",
                   "flags": "TEXT" | "DATA" | "BSS" | "COPY|DATA" | 32,
                   "words": [0, 1], "bytes": "68656c6c6f", "text": "hello\\n", "size": 16,
                   "count": 3, "step": "0x10000", "cinit": [{"addr": "0x2000", "bytes": "0102"}],
                   "cio": {"command": "0xF3", "params": [1, 0, 6, 0], "data": "hello\\n"}}],
     "symbols": [{"file": "main.c"},
                 {"section": ".text"},
                 {"name": "C$$EXIT", "section": ".text", "offset": 4, "class": "C_EXT"},
                 {"name": "___cinit__", "value": "0xFFFFFFFF"}]}

`order` is the byte order of the target (F_LITTLE/F_BIG and the raw data); the headers are
written in the same order unless `header_order` says otherwise. Section contents are built
from `words` (32-bit, target order), `bytes` (hex), `text`, `cinit` (a copy table: length and
address words, the data, each record padded to 8 bytes, a zero length at the end) or `cio`
(a C I/O request: length word, command, eight parameter bytes, data from `data` text and
`hex`); a `length` in a .cinit record or a request replaces the real length, for corrupt
files. `size` alone gives a section without raw data; with contents it pads them to that
size with `fill` bytes. `count` repeats a section `count` times, `step` bytes apart, its name
followed by the copy's number.

Symbols: `file` gives a C_FILE entry (with its x_file auxiliary entry); `section` without a
name gives the section's symbol (C_STAT, type 0, an x_scn auxiliary entry with its size; its
name, value and size may be changed with `scn_name`, `value` and `size`); otherwise a named
symbol whose value is `value`, or the address of `section` plus `offset`.

As a module: build(desc, order=None) -> bytes.
"""
import concurrent.futures
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vqcoff  # noqa: E402

MAGIC_DZV = 0x99
F_EXEC = 0x0002
SECTION_KINDS = {"TEXT": vqcoff.STYP_TEXT, "DATA": vqcoff.STYP_DATA, "BSS": vqcoff.STYP_BSS,
                 "COPY": vqcoff.STYP_COPY, "NOLOAD": vqcoff.STYP_NOLOAD,
                 "DSECT": vqcoff.STYP_DSECT}
CLASSES = {"C_EXT": vqcoff.C_EXT, "C_STAT": vqcoff.C_STAT, "C_LABEL": vqcoff.C_LABEL,
           "C_FILE": vqcoff.C_FILE}
CIO_HEADER = 13  # length word, command, eight parameters


class DescError(Exception):
    pass


def num(v, what):
    if isinstance(v, bool) or not isinstance(v, (int, str)):
        raise DescError("%s: %r is not a number" % (what, v))
    try:
        n = v if isinstance(v, int) else int(v, 0)
    except ValueError:
        raise DescError("%s: %r is not a number" % (what, v)) from None
    return n & 0xFFFFFFFF


def section_flags(v, what):
    if isinstance(v, str) and not v[:1].isdigit():
        bits = 0
        for part in v.split("|"):
            if part.strip() not in SECTION_KINDS:
                raise DescError("%s: unknown section kind %r" % (what, part))
            bits |= SECTION_KINDS[part.strip()]
        return bits
    return num(v, what)


def cinit_table(records, e, what):
    out = bytearray()
    for r in records:
        data = bytes.fromhex(r.get("bytes", ""))
        length = num(r["length"], what) if "length" in r else len(data)
        out += struct.pack(e + "II", length, num(r["addr"], what)) + data
        out += b"\0" * (-len(out) % 8)
    return bytes(out + b"\0" * 8)


def cio_request(req, e, what):
    data = req.get("data", "").encode("latin-1") + bytes.fromhex(req.get("hex", ""))
    params = [num(p, what) & 0xFF for p in req.get("params", [])]
    if len(params) > 8:
        raise DescError("%s: more than 8 parameter bytes" % what)
    length = num(req["length"], what) if "length" in req else len(data)
    return (struct.pack(e + "I", length) + bytes([num(req["command"], what) & 0xFF]) +
            bytes(params).ljust(8, b"\0") + data)


def section_data(s, e, what):
    parts = []
    if "words" in s:
        parts.append(b"".join(struct.pack(e + "I", num(w, what)) for w in s["words"]))
    if "bytes" in s:
        parts.append(bytes.fromhex(s["bytes"]))
    if "text" in s:
        parts.append(s["text"].encode("latin-1"))
    if "cinit" in s:
        parts.append(cinit_table(s["cinit"], e, what))
    if "cio" in s:
        parts.append(cio_request(s["cio"], e, what))
    if not parts:
        return None
    data = b"".join(parts)
    if "size" in s:
        size = num(s["size"], what)
        if size < len(data):
            raise DescError("%s: size %d below its %d content bytes" % (what, size, len(data)))
        data = data.ljust(size, bytes([num(s.get("fill", 0), what) & 0xFF]))
    return data


def build(desc, order=None):
    """The executable image that `desc` describes; `order` overrides its target byte order."""
    order = order or desc.get("order", "little")
    if order not in ("little", "big"):
        raise DescError("order must be 'little' or 'big', not %r" % order)
    header_order = desc.get("header_order", order)
    e = "<" if order == "little" else ">"
    f = vqcoff.CoffFile()
    f.magic = num(desc.get("magic", vqcoff.COFF_MAGIC_2), "magic") & 0xFFFF
    f.target_id = num(desc.get("target_id", MAGIC_DZV), "target_id") & 0xFFFF
    f.timdat = num(desc.get("timdat", 0), "timdat")
    f.timdat -= (f.timdat & 0x80000000) << 1
    f.flags = ((num(desc.get("version", 0), "version") & vqcoff.F_VERSION) | F_EXEC |
               (vqcoff.F_BIG if order == "big" else vqcoff.F_LITTLE) |
               num(desc.get("flags", 0), "flags")) & 0xFFFF

    by_name = {}
    for i, s in enumerate(desc.get("sections", [])):
        what = "section %d" % (i + 1)
        if "name" not in s:
            raise DescError("%s has no name" % what)
        data = section_data(s, e, what)
        size = len(data) if data is not None else num(s.get("size", 0), what)
        count = num(s.get("count", 1), what)
        step = num(s.get("step", 0), what)
        paddr = num(s.get("paddr", 0), what)
        vaddr = num(s.get("vaddr", paddr), what)
        flags = section_flags(s.get("flags", "DATA"), what)
        for k in range(count):
            name = s["name"] + (str(k) if count > 1 else "")
            sec = vqcoff.Section(name, (paddr + k * step) & 0xFFFFFFFF,
                                 (vaddr + k * step) & 0xFFFFFFFF, size, flags, data)
            f.sections.append(sec)
            by_name.setdefault(name, (len(f.sections), sec))

    def section_of(name, what):
        if name not in by_name:
            raise DescError("%s: no section %r" % (what, name))
        return by_name[name]

    named = {}
    for i, sym in enumerate(desc.get("symbols", [])):
        what = "symbol %d" % i
        if "file" in sym:
            aux = sym["file"].encode("latin-1")[:14].ljust(18, b"\0")
            f.symbols.append(vqcoff.Symbol(sym["file"], 0, vqcoff.N_DEBUG, 0, vqcoff.C_FILE, aux))
            continue
        if "name" not in sym:
            if "section" not in sym:
                raise DescError("%s has neither a name nor a section" % what)
            scnum, sec = section_of(sym["section"], what)
            size = num(sym.get("size", sec.size), what)
            aux = struct.pack(e + "IHH", size, 0, 0).ljust(18, b"\0")
            f.symbols.append(vqcoff.Symbol(sym.get("scn_name", sec.name),
                                           num(sym.get("value", sec.paddr), what), scnum, 0,
                                           vqcoff.C_STAT, aux))
            continue
        scnum = num(sym.get("scnum", vqcoff.N_ABS), what) & 0xFFFF
        value = num(sym.get("value", 0), what)
        if "section" in sym:
            scnum, sec = section_of(sym["section"], what)
            if "value" not in sym:
                value = (sec.paddr + num(sym.get("offset", 0), what)) & 0xFFFFFFFF
        else:
            scnum -= (scnum & 0x8000) << 1
        sclass = sym.get("class", "C_EXT")
        sclass = CLASSES[sclass] if sclass in CLASSES else num(sclass, what)
        f.symbols.append(vqcoff.Symbol(sym["name"], value, scnum, num(sym.get("type", 0), what),
                                       sclass))
        named.setdefault(sym["name"], value)

    entry = desc.get("entry", 0)
    if isinstance(entry, str) and entry in named:
        entry = named[entry]
    else:
        entry = num(entry, "entry")
    if desc.get("opthdr", True):
        text = [s for s in f.sections if s.flags & vqcoff.STYP_TEXT]
        datas = [s for s in f.sections if s.flags & vqcoff.STYP_DATA]
        f.opthdr = {"magic": vqcoff.AOUT1MAGIC, "vstamp": 0,
                    "tsize": sum(s.size for s in text), "dsize": sum(s.size for s in datas),
                    "bsize": sum(s.size for s in f.sections if s.flags & vqcoff.STYP_BSS),
                    "entrypt": entry, "text_start": text[0].paddr if text else 0,
                    "data_start": datas[0].paddr if datas else 0}
    return vqcoff.write(f, header_order)


def listing(data):
    """What `coffprobe --dsp list` prints for a file, computed by the Python reader."""
    f = vqcoff.read(data)
    swapped = f.host_order != sys.byteorder
    lines = ["header magic 0x%04x nscns %d opthdr %d flags 0x%04x target 0x%04x" %
             (f.magic, len(f.sections), vqcoff.AOUTSZ if f.opthdr else 0, f.flags, f.target_id),
             "swapped %d" % swapped]
    if f.opthdr:
        o = f.opthdr
        lines.append("opt magic 0x%04x vstamp %d tsize 0x%x dsize 0x%x bsize 0x%x entry 0x%08x "
                     "text 0x%08x data 0x%08x" % (o["magic"] & 0xFFFF, o["vstamp"], o["tsize"],
                                                 o["dsize"], o["bsize"], o["entrypt"],
                                                 o["text_start"], o["data_start"]))
    for n, s in enumerate(f.sections, 1):
        unit = s.mwidth // 8 if s.mwidth else 1
        lines.append("section %d %s paddr 0x%08x vaddr 0x%08x size 0x%x octets 0x%x flags 0x%05x "
                     "mwidth %d page %d nreloc %d nlnno %d" %
                     (n, s.name, s.paddr, s.vaddr, s.size, s.size * unit, s.flags, unit * 8,
                      s.page, s.nreloc, s.nlnno))
        if s.data:
            lines.append("  data %s" % s.data[:16].hex())
    for s in f.symbols:
        lines.append("symbol %d %s value 0x%08x scnum %d type 0x%04x class %d aux %d" %
                     (s.index, s.name, s.value, s.scnum, s.type, s.sclass,
                      1 if s.aux is not None else 0))
    return "\n".join(lines) + "\n"


def check_one(probe, path):
    """None when both readers list `path` alike, else the difference."""
    with open(path, "rb") as fh:
        data = fh.read()
    dump = subprocess.run([sys.executable, vqcoff.__file__, "dump", path],
                          capture_output=True, text=True)
    got = subprocess.run([probe, "--dsp", "list", path], capture_output=True, text=True)
    try:
        want = listing(data)
    except vqcoff.CoffError as ex:
        want = "(unreadable: %s)\n" % ex
    if dump.returncode == 0 and got.returncode == 0 and got.stdout == want:
        return None
    return ("FAIL %s (dump %d, probe %d)\n--- python\n%s--- coffprobe\n%s%s%s" %
            (path, dump.returncode, got.returncode, want, got.stdout, got.stderr, dump.stderr))


def check(probe, files):
    # Three at a time: the probe of a large fixture takes a while under the sanitizers.
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        failures = [f for f in pool.map(lambda p: check_one(probe, p), files) if f]
    for f in failures:
        print(f)
    return 1 if failures else 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "check":
        return check(argv[2], argv[3:])
    args = argv[1:]
    order = None
    out = None
    desc_path = None
    while args:
        a = args.pop(0)
        if a == "--order" and args:
            order = args.pop(0)
        elif a == "-o" and args:
            out = args.pop(0)
        elif desc_path is None and not a.startswith("-"):
            desc_path = a
        else:
            desc_path = None
            break
    if desc_path is None or out is None:
        sys.stderr.write(__doc__)
        return 2
    try:
        with open(desc_path) as fh:
            desc = json.load(fh)
        image = build(desc, order)
    except (OSError, ValueError, KeyError, DescError) as ex:
        sys.stderr.write("mkdsp.py: %s: %s\n" % (desc_path, ex))
        return 1
    with open(out, "wb") as fh:
        fh.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

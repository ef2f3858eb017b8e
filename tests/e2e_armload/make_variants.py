#!/usr/bin/env python3
"""Variants of one converted program, each run under armload:

- .data initialised through .cinit records (sizes that make headers and data cross the
  512-byte chunks), with and without the terminating record: same output as the original;
- crafted headers (huge sizes, offsets outside the file, a backwards auxiliary end index,
  bad long-name offsets, no optional header, truncation): an error status and message,
  never a crash, a sanitizer report or a hang.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import vqcoff  # noqa: E402


def cinit_records(data, big, terminate):
    e = ">" if big else "<"
    out = bytearray()
    sizes = [5, 3, 130, 1, 250, 77, 6, 2, 300, 11]
    # Write the image twice over: enough records to cross several chunk boundaries.
    for _ in range(2):
        pos, k = 0, 0
        while pos < len(data):
            n = min(sizes[k % len(sizes)], len(data) - pos)
            out += struct.pack(e + "II", n, vqcoff._u32(DATA_ADDR[0] + pos)) + data[pos:pos + n]
            while len(out) % 4:
                out += b"\xAA"
            pos += n
            k += 1
    if terminate:
        out += struct.pack(e + "I", 0)
    else:
        out += struct.pack(e + "I", 8)  # a header cut off by the end of the section
    return bytes(out)


DATA_ADDR = [0]


def cinit_variant(f, terminate):
    data = next(s for s in f.sections if s.name == ".data")
    DATA_ADDR[0] = data.vaddr
    init = cinit_records(data.data, bool(f.flags & vqcoff.F_BIG), terminate)
    data.data = bytes(len(data.data))
    f.sections.append(vqcoff.Section(".cinit", 0, 0, len(init), vqcoff.STYP_COPY, init))
    return f


def patch(img, off, fmt, *vals):
    b = bytearray(img)
    struct.pack_into(fmt, b, off, *vals)
    return bytes(b)


def scn_off(f, i):
    return vqcoff.FILHSZ + (vqcoff.AOUTSZ if f.opthdr is not None else 0) + vqcoff.SCNHSZ * i


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--armload", required=True)
    ap.add_argument("--run", required=True)
    ap.add_argument("--coff", required=True)
    ap.add_argument("--expected", required=True)
    a = ap.parse_args()
    with open(a.coff, "rb") as fh:
        orig = fh.read()
    with open(a.expected, encoding="latin-1") as fh:
        expected = fh.read()
    base = vqcoff.read(orig)
    text = next(i for i, s in enumerate(base.sections) if s.name == ".text")
    bss = next(i for i, s in enumerate(base.sections) if s.name == ".bss")

    cases = []  # (name, image, options, statuses, stdout text or None, message or None)
    for term in (True, False):
        img = vqcoff.write(cinit_variant(vqcoff.read(orig), term))
        cases.append(("cinit" + ("" if term else "_unterminated"), img, [], {0}, expected, None))
    o = scn_off(base, text)
    cases.append(("huge_size", patch(orig, o + 16, "<I", 0xFFFFFFF0), [], {1}, None, None))
    cases.append(("raw_outside", patch(orig, o + 20, "<I", 0x7FFFFFF0), [], {1}, None, None))
    cases.append(("huge_bss", patch(orig, scn_off(base, bss) + 16, "<I", 0xFFFFFFF0), ["-b"], {1},
                  None, None))
    # Without a readable string table the long section names cannot be resolved (255).
    cases.append(("symptr_outside", patch(orig, 8, "<i", 0x7FFFFFF0), [], {1, 255}, None, None))
    cases.append(("nsyms_huge", patch(orig, 12, "<i", 0x7FFFFFFF), [], {1, 255}, None, None))
    cases.append(("nsyms_negative", patch(orig, 12, "<i", -5), [], {1, 255}, None, None))
    cases.append(("truncated", orig[:len(orig) // 2], [], {1, 255}, None, None))
    cases.append(("no_sections_table", orig[:100], [], {1}, None, None))
    cases.append(("long_name_below_4", patch(orig, o, "<II", 0, 2), [], {255}, None,
                  "illegal string table offset in section header"))
    cases.append(("long_name_outside", patch(orig, o, "<II", 0, 0x7FFFFFF0), [], {255}, None,
                  "illegal string table offset in section header"))
    # A structure tag whose end index points back at itself.
    f = vqcoff.read(orig)
    aux = struct.pack("<IIIIH", 0, 0, 0, 0, 0)
    f.symbols.insert(0, vqcoff.Symbol("_tag", 0, 0, 8, 10, aux))
    cases.append(("cyclic_aux", vqcoff.write(f), [], {0}, expected, None))
    f = vqcoff.read(orig)
    f.opthdr = None
    cases.append(("no_opthdr", vqcoff.write(f), [], {1}, None,
                  "Reading instruction from unitialized memory at address 0x00000000"))

    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for name, img, opts, statuses, want, msg in cases:
            path = os.path.join(work, name + ".coff")
            with open(path, "wb") as fh:
                fh.write(img)
            cmd = [a.armload, "-q"] + opts + [path]
            try:
                r = subprocess.run(cmd, cwd=work, capture_output=True, timeout=60)
            except subprocess.TimeoutExpired:
                print("%s: no end" % name)
                failed += 1
                continue
            out, err = r.stdout.decode("latin-1"), r.stderr.decode("latin-1")
            bad = []
            if "Sanitizer" in err or "runtime error" in err:
                bad.append("sanitizer report")
            if r.returncode not in statuses:
                bad.append("status %d" % r.returncode)
            if want is not None and out != want:
                bad.append("stdout differs")
            if msg is not None and msg not in out + err:
                bad.append("no message %r" % msg)
            if bad:
                failed += 1
                print("%s: %s\n--- stdout\n%s--- stderr\n%s" % (name, ", ".join(bad), out, err))
            else:
                print("%s: ok" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The debug information's text and XML dumps, address ranges and queries, through dwq.

    dw_dump_check.py DWQ WORKDIR [PROGRAM.out:MODE ...] [--update]

Each dump runs in a process of its own. Fixtures with COFF symbolic debug records come
from tests/tools/coff_gen.py and are read with the import; their outputs are compared with
the goldens tests/qdx/golden/dw_*, rewritten with --update (then review the diff). ARM
programs (ELF, gcc -O0) are converted with elf2vqcoff.py --debug; their bytes depend on the
toolchain, so they are checked for their structure only. MODE "full": every description
belongs to a function of the debug information (a freestanding program). MODE "libc": the
C library brings descriptions of functions without entries, where the text dump ends the
program and the XML dump names them UNKNOWN_FUNCTION. Every XML output must pass
`xmllint --noout`.
"""
import os
import re
import subprocess
import sys

from golden_check import against_golden, check, failures, report, run, xml_lint

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "tools")
GEN = os.path.join(TOOLS, "coff_gen.py")
CONV = os.path.join(TOOLS, "elf2vqcoff.py")
HEADINGS = ["DWARF INFORMATION ENTRIES (.debug_info)\n" + "=" * 39 + "\n",
            "LINE INFORMATION (.debug_line)\n" + "=" * 30 + "\n",
            "FRAME INFORMATION (.debug_frame)\n" + "=" * 32 + "\n"]
IMPORTED_ROW = "0x00008000 CIE_RETA -> LR, LR -> [SP]+12, V2 -> [SP]+8, V1 -> [SP]+4\n"


def xml_ok(text, path, what):
    with open(path, "w") as f:
        f.write(text)
    xml_lint(path, what)


def dwq(tool, *args):
    r = run([tool, *args])
    check(r.returncode == 0, f"dwq {' '.join(args)}: status {r.returncode}: {r.stderr.strip()[-300:]}")
    return r.stdout


def structure(text, what):
    """The three headings in order, entry lines, and attribute lines indented by level."""
    at = [text.find(h) for h in HEADINGS]
    check(all(p >= 0 for p in at) and at == sorted(at), f"{what}: headings {at}")
    check(re.search(r"^\[[0-9a-f]{8}\] DW_TAG_compile_unit$", text, re.M) is not None, f"{what}: no unit entry")
    # An entry at level 1 is indented 3 spaces; its attributes are " NAME " and the value,
    # each after the indentation of the level.
    check(re.search(r"^   \[[0-9a-f]{8}\] DW_TAG_subprogram\n    DW_AT_\w+    \S", text, re.M) is not None,
          f"{what}: no function at level 1 with its attribute line")


def coff_fixtures(tool, work, update):
    paths = {}
    for case in ("debug", "coffdbg", "coffdbg_be"):
        path = os.path.join(work, case + ".coff")
        subprocess.run([sys.executable, GEN, case, path], check=True)
        paths[case] = path
    for case, golden_xml in (("debug", True), ("coffdbg", False)):
        text = dwq(tool, "--coff-debug", "dump", paths[case])
        against_golden(text, f"dw_{case}.txt", update)
        structure(text, case)
        xml = dwq(tool, "--coff-debug", "xml", paths[case])
        if golden_xml:
            against_golden(xml, f"dw_{case}.xml", update)
        xml_ok(xml, os.path.join(work, case + ".xml"), case)
        check(xml.count("<fde>") == text.count("FDE ENTRY FOR FUNCTION"), f"{case}: FDEs in XML and text")
    text = dwq(tool, "--coff-debug", "dump", paths["coffdbg"])
    check(IMPORTED_ROW in text, "coffdbg: the imported frame row of main")
    # The big-endian file holds the same description.
    check(dwq(tool, "--coff-debug", "dump", paths["coffdbg_be"]) == text, "coffdbg_be: dump differs from coffdbg")
    against_golden(dwq(tool, "--coff-debug", "ranges", paths["coffdbg"]), "dw_coffdbg_ranges.txt", update)
    # No branch sites in the records: no callees, and nothing for an address of no function.
    for addr in ("0x8000", "0x9000"):
        got = dwq(tool, "--coff-debug", "callees", paths["coffdbg"], addr)
        check(got == "", f"coffdbg callees {addr}: {got!r}")
    # The imported functions have no frame base: the stack size comes from the frame.
    for addr, want in (("0x8000", "16"), ("0x8040", "8"), ("0x8068", "40"), ("0x9000", "none")):
        got = dwq(tool, "--coff-debug", "stack", paths["coffdbg"], addr).strip()
        check(got == want, f"coffdbg stack {addr}: {got!r}, want {want!r}")


def frames_max(frames):
    """Largest CFA offset of each description, by its start address."""
    out, cur = {}, None
    for line in frames.splitlines():
        m = re.match(r"FDE 0x([0-9a-f]+)\.\.", line)
        if m:
            cur = int(m.group(1), 16)
            out[cur] = 0
            continue
        m = re.match(r"0x[0-9a-f]+ r\d+([+-]\d+)", line)
        if m and cur is not None:
            out[cur] = max(out[cur], int(m.group(1)) & 0xFFFFFFFF)
    return out


def program(tool, work, elf, mode):
    name = os.path.splitext(os.path.basename(elf))[0]
    coff = os.path.join(work, name + ".coff")
    r = run([sys.executable, CONV, "--timestamp", "0", "--debug", elf, coff])
    if r.returncode != 0:
        failures.append(f"{name}: conversion: {r.stderr.strip()}")
        return
    xml = dwq(tool, "xml", coff)
    xml_ok(xml, os.path.join(work, name + ".xml"), name)
    if mode == "libc":
        r = run([tool, "dump", coff])
        stray = re.search(r">> internal error: DEBUG_FRAME::dump: function not found for (0x[0-9a-f]{8})\n", r.stderr)
        check(r.returncode == 1 and stray is not None and "FRAME INFORMATION" in r.stdout,
              f"{name}: text dump of a description without function: status {r.returncode}")
        check("<name>UNKNOWN_FUNCTION</name>" in xml, f"{name}: XML names no UNKNOWN_FUNCTION")
        if stray:
            check(f"<initial_location>{int(stray.group(1), 16):#x}</initial_location>" in xml,
                  f"{name}: the XML dump does not go on to {stray.group(1)}")
        return
    text = dwq(tool, "dump", coff)
    structure(text, name)
    fdes = text.count("FDE ENTRY FOR FUNCTION")
    check(fdes > 0, f"{name}: no frame description dumped")
    check(xml.count("<fde>") == fdes and xml.count("<die id=") == len(re.findall(r"^ *\[[0-9a-f]{8}\] ", text, re.M)),
          f"{name}: XML and text disagree on descriptions or entries")
    # gcc's frame base is a location list: every function's size is its largest CFA offset.
    maxes = frames_max(dwq(tool, "frames", coff))
    check(len(maxes) == fdes, f"{name}: {len(maxes)} descriptions listed, {fdes} dumped")
    for addr, want in sorted(maxes.items())[:8]:
        got = dwq(tool, "stack", coff, hex(addr)).strip()
        check(got == str(want), f"{name} stack {addr:#x}: {got!r}, want {want}")
    ranges = dwq(tool, "ranges", coff).splitlines()
    keys = [(l[55:].strip(), int(l[:10], 16)) for l in ranges]
    check(len(ranges) > 0 and keys == sorted(keys), f"{name}: ranges not sorted by section and start")


def main(argv):
    update = "--update" in argv
    args = [a for a in argv[1:] if a != "--update"]
    if len(args) < 2:
        sys.stderr.write(__doc__)
        return 2
    tool, work, programs = args[0], args[1], args[2:]
    os.makedirs(work, exist_ok=True)
    coff_fixtures(tool, work, update)
    for arg in programs:
        elf, _, mode = arg.rpartition(":")
        if mode not in ("full", "libc"):
            sys.stderr.write(__doc__)
            return 2
        if os.path.exists(elf):
            program(tool, work, elf, mode)
        else:
            failures.append(f"{elf}: missing")
    return report(update)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""The COFF model's text and XML dumps and its tag documentation, against goldens.

    coff_dump_check.py COFFPROBE WORKDIR [PROGRAMS_DIR] [--update]

Each dump runs in a process of its own: the relocation dump remembers the address it wrote
last for the whole process. Fixtures come from tests/tools/coff_gen.py; the goldens sit in
tests/qdx/golden/ and are rewritten with --update (then review the diff). A converted kit
program from PROGRAMS_DIR, whose bytes depend on the toolchain, is checked for its structure
only. Every XML output must pass `xmllint --noout`.
"""
import os
import re
import subprocess
import sys

from golden_check import against_golden, check, failures, report, run, xml_lint

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, "..", "tools", "coff_gen.py")
CASES = ["basic", "basic_be", "dsp", "debug", "dumps"]


def main(argv):
    update = "--update" in argv
    args = [a for a in argv[1:] if a != "--update"]
    if len(args) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    probe, work = args[0], args[1]
    programs = args[2] if len(args) == 3 else None
    os.makedirs(work, exist_ok=True)

    for case in CASES:
        coff = os.path.join(work, case + ".coff")
        subprocess.run([sys.executable, GEN, case, coff], check=True)
        for mode, ext in (("text", "txt"), ("xml", "xml")):
            r = run([probe] + (["--dsp"] if case == "dsp" else []) + [mode, coff])
            check(r.returncode == 0, f"{case} {mode}: status {r.returncode}: {r.stderr.strip()}")
            against_golden(r.stdout, f"coff_{case}.{ext}", update)
            if mode == "xml":
                out = os.path.join(work, case + ".xml")
                with open(out, "w") as f:
                    f.write(r.stdout)
                xml_lint(out, case)

    # A model that read no header: the text dump says so on stdout and ends with 1; no XML.
    junk = os.path.join(work, "junk.bin")
    with open(junk, "wb") as f:
        f.write(b"\x01")
    r = run([probe, "text", junk])
    check(r.returncode == 1 and r.stdout == "      File is not a valid COFF file\n\n",
          f"junk text: status {r.returncode}, stdout {r.stdout!r}")
    r = run([probe, "xml", junk])
    check(r.returncode == 1 and r.stdout == "", f"junk xml: status {r.returncode}, stdout {r.stdout!r}")

    # The vocabulary: CSV against its golden; LaTeX complete and consistent.
    csv = run([probe, "tags", "csv"])
    check(csv.returncode == 0, f"tags csv: status {csv.returncode}")
    against_golden(csv.stdout, "coff_tags.csv", update)
    latex = run([probe, "tags", "latex"])
    check(latex.returncode == 0 and "Documentation inconsistency" not in latex.stderr
          and len(latex.stdout.splitlines()) == len(csv.stdout.splitlines()),
          f"tags latex: status {latex.returncode}: {latex.stderr.strip()}")

    # A converted kit program: one section definition per section, the symbol table, XML.
    if programs:
        prog = os.path.join(programs, "fhello.arm9e.coff")
        if os.path.exists(prog):
            listing = run([probe, "list", prog]).stdout
            nsec = len(re.findall(r"^section ", listing, re.M))
            text = run([probe, "text", prog])
            check(text.returncode == 0 and text.stdout.count("DEFINITION OF SECTION") == nsec
                  and "DUMP OF SYMBOL TABLE" in text.stdout,
                  f"kit text: status {text.returncode}, {text.stdout.count('DEFINITION OF SECTION')} of {nsec} sections")
            xml = run([probe, "xml", prog])
            out = os.path.join(work, "kit.xml")
            with open(out, "w") as f:
                f.write(xml.stdout)
            check(xml.returncode == 0 and len(re.findall(r"^   <section>$", xml.stdout, re.M)) == nsec, f"kit xml: status {xml.returncode}")
            xml_lint(out, "kit")

    return report(update)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

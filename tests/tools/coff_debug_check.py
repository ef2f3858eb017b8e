#!/usr/bin/env python3
"""Checks `dwq --coff-debug` (the COFF symbolic debug import) against coff_gen.py.

    coff_debug_check.py DWQ WORKDIR

The generated files must list exactly what the generator expects, in both byte orders and
for both targets; damaged files must end with a message, never a crash or a hang.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import coff_gen  # noqa: E402

COMMANDS = ("functions", "globals", "lines", "frames")
GOOD = {"coffdbg": [], "coffdbg_be": [], "coffdbg_dsp": ["--dsp"], "coffdbg_dsp_be": ["--dsp"],
        "coffdbg_thumb_first": []}
# Damaged files: the exit status they may end with and a text their messages must hold.
# A function whose end link is refused holds no symbols: its stack locals then fall at file
# level, where they have no frame, which ends the program.
NO_FRAME = (1, ">> internal error: DW_DIE::read_coff_sym: missing address specification for variable")
DAMAGED = {
    "coffdbg_back": (0, ""),
    "coffdbg_back_fn": NO_FRAME,
    "coffdbg_cycle": NO_FRAME,
    "coffdbg_past": (0, ""),
    "coffdbg_past_fn": NO_FRAME,
    "coffdbg_dims": (0, ""),
    "coffdbg_badtag": (0, ">> application error: tag index 2 of symbol _origin names no structure, union or "
                          "enumeration tag"),
    "coffdbg_truncated": (1, ">> fatal error: failed to read auxiliary entry"),
    "coffdbg_noeos": (1, ">> internal error: DEBUG_INFO::read_coff_type: Invalid member type"),
    "coffdbg_deep": (0, ">> application error: lexical blocks nested deeper than 512 in function _second"),
}
failures = []


def unwrap(text):
    """Messages wrap at 78 columns; join them back for comparison."""
    return " ".join(" ".join(line.split()) for line in text.splitlines())


def expect(name, cond, detail=""):
    if not cond:
        failures.append("%s: %s" % (name, detail))


def fixture(work, case):
    path = os.path.join(work, case + ".out")
    c, expected = coff_gen.DEBUG_CASES[case]()
    with open(path, "wb") as fh:
        fh.write(c if isinstance(c, bytes) else coff_gen.build(c))
    return path, expected


def dwq(tool, *args):
    try:
        return subprocess.run([tool, *args], capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None


def sections(listing):
    out, cur = {}, None
    for line in listing.splitlines():
        if line.startswith("["):
            cur = line.strip("[]")
            out[cur] = ""
        else:
            out[cur] += line + "\n"
    return out


def main(argv):
    tool, work = argv[1], argv[2]
    os.makedirs(work, exist_ok=True)
    for case, opts in GOOD.items():
        path, expected = fixture(work, case)
        want = sections(expected)
        for cmd in COMMANDS:
            r = dwq(tool, *opts, "--coff-debug", cmd, path)
            name = "%s %s" % (case, cmd)
            expect(name, r is not None, "hangs")
            if r is None:
                continue
            expect(name, r.returncode == 0 and r.stderr == "", "status %d: %s" % (r.returncode, r.stderr))
            expect(name, r.stdout == want[cmd], "listing differs:\n--- want\n%s--- got\n%s" % (want[cmd], r.stdout))
    # Without the type package the import is refused once and nothing is imported.
    path, _ = fixture(work, "coffdbg")
    r = dwq(tool, "--no-type-pkg", "--coff-debug", "functions", path)
    msg = (">> application error: ignoring request to import coff debug into dwarf module; this operation "
           "cannot be performed when the type package is not being used")
    expect("no type package", r.returncode == 0 and r.stdout == "" and unwrap(r.stderr) == msg,
           "status %d: %s%s" % (r.returncode, r.stdout, r.stderr))
    # A DSP file is refused without --dsp.
    path, _ = fixture(work, "coffdbg_dsp")
    r = dwq(tool, "--coff-debug", "functions", path)
    expect("dsp without --dsp", r.returncode == 1 and "is not a valid QL600 COFF file" in r.stderr, r.stderr)
    for case, (status, text) in DAMAGED.items():
        path, _ = fixture(work, case)
        for cmd in COMMANDS:
            r = dwq(tool, "--coff-debug", cmd, path)
            name = "%s %s" % (case, cmd)
            expect(name, r is not None, "hangs")
            if r is None:
                continue
            expect(name, r.returncode == status, "status %d: %s" % (r.returncode, r.stderr))
            expect(name, "Sanitizer" not in r.stderr and "runtime error" not in r.stderr, r.stderr)
            expect(name, text in unwrap(r.stderr), "no %r in %s" % (text, r.stderr))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Checks coffprobe (the C++ COFF model) against the fixtures of coff_gen.py.

    coff_probe_check.py list|roundtrip COFFPROBE WORKDIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import coff_gen  # noqa: E402

LISTED = ["basic", "basic_be", "longname", "strtab_len0", "strtab_len2", "strtab_len4", "strtab_past_end",
          "strtab_short", "strtab_noterm", "nosyms", "mwidth3", "mwidth16", "opthdr0", "opthdr40", "debug", "debug_be"]
ROUNDTRIP = ["basic", "basic_be", "longname", "nosyms", "mwidth16", "opthdr0", "opthdr40", "prefixed", "debug", "debug_be"]
failures = []


def run(probe, *args):
    return subprocess.run([probe, *args], capture_output=True, text=True)


def fixture(work, case):
    path = os.path.join(work, case + ".out")
    c = coff_gen.CASES[case]()
    with open(path, "wb") as fh:
        fh.write(coff_gen.build(c))
    return path, c


def unwrap(text):
    """The diagnostics wrap long lines at 78 columns; join them back for comparison."""
    return " ".join(line.strip() for line in text.splitlines()) + "\n"


def expect(name, cond, detail=""):
    if not cond:
        failures.append("%s: %s" % (name, detail))


def check_list(probe, work):
    for case in LISTED:
        path, c = fixture(work, case)
        want = coff_gen.listing(c, unknown=coff_gen.UNKNOWN.get(case, ()))
        r = run(probe, "list", path)
        bad_names = case in coff_gen.UNKNOWN
        # Unusable string tables leave names "unknown": the read reports the file as corrupt.
        expect(case, r.returncode == (1 if bad_names else 0), "status %d: %s" % (r.returncode, r.stderr))
        expect(case, r.stdout == want, "listing differs:\n--- want\n%s--- got\n%s%s" % (want, r.stdout, r.stderr))
        expect(case, "runtime error" not in r.stderr and "Sanitizer" not in r.stderr, r.stderr)
    # Target checks.
    path, _ = fixture(work, "dsp")
    r = run(probe, "list", path)
    expect("dsp on arm", r.returncode == 1 and unwrap(r.stderr) == ">> fatal error: %s is not a valid QL600 COFF file\n" % path,
           r.stderr)
    r = run(probe, "--dsp", "list", path)
    expect("dsp on dsp", r.returncode == 0, r.stderr)
    path, _ = fixture(work, "basic")
    r = run(probe, "--dsp", "list", path)
    expect("arm on dsp", r.returncode == 1 and unwrap(r.stderr) == ">> fatal error: %s is not a valid QL300DZVx COFF file\n"
           % path, r.stderr)
    r = run(probe, "--generic", "list", path)
    expect("generic", r.returncode == 0, r.stderr)
    path, _ = fixture(work, "v1")
    r = run(probe, "list", path)
    expect("version 1", r.returncode == 1 and r.stderr == ">> fatal error: this application only supports COFF version 2\n",
           r.stderr)
    # A header inside a larger stream.
    path, c = fixture(work, "prefixed")
    r = run(probe, "at", str(len(c.prefix)), path)
    expect("prefixed", r.returncode == 0 and r.stdout == coff_gen.listing(c), r.stdout + r.stderr)
    # A size beyond the file: the short read is reported and nothing overruns.
    path, _ = fixture(work, "huge")
    r = run(probe, "list", path)
    expect("huge", r.returncode == 0 and "pfread read" in r.stderr and "Sanitizer" not in r.stderr, r.stderr)


def damaged_nscns(work, nscns):
    """The basic fixture with its section count replaced."""
    path = os.path.join(work, "nscns%d.out" % nscns)
    data = bytearray(coff_gen.build(coff_gen.CASES["basic"]()))
    data[2:4] = nscns.to_bytes(2, "little")
    with open(path, "wb") as fh:
        fh.write(data)
    return path


def check_section_counts(probe, work):
    # A count the file cannot hold: named, then refused before any section is made.
    path = damaged_nscns(work, 65535)
    r = run(probe, "list", path)
    err = unwrap(r.stderr)
    expect("nscns 65535", r.returncode == 1 and "65535 section headers of 48 bytes" in err
           and "fatal error: failed to read section header" in err and "pfread" not in err, r.stderr)
    # A lowered count: the symbols of the sections it drops are errors, and no copy is made.
    path = damaged_nscns(work, 1)
    r = run(probe, "list", path)
    expect("nscns 1 list", r.returncode == 1 and "section number 2 is past the 1 section headers" in unwrap(r.stderr),
           "status %d: %s" % (r.returncode, r.stderr))
    out = os.path.join(work, "nscns1.rt")
    if os.path.exists(out):
        os.remove(out)
    r = run(probe, "roundtrip", path, out)
    expect("nscns 1 roundtrip", r.returncode == 1 and not os.path.exists(out) and "scnum 0" not in r.stdout,
           "status %d: %s" % (r.returncode, r.stderr))


def check_roundtrip(probe, work):
    for case in ROUNDTRIP:
        path, c = fixture(work, case)
        out = os.path.join(work, case + ".rt")
        if case == "prefixed":
            first = run(probe, "at", str(len(c.prefix)), path)
            # The probe cannot rewrite from an offset; compare the unprefixed twin instead.
            c.prefix = b""
            with open(path, "wb") as fh:
                fh.write(coff_gen.build(c))
        first = run(probe, "list", path)
        second = run(probe, "roundtrip", path, out)
        want = first.stdout.replace("swapped 1", "swapped 0").replace("opthdr 40", "opthdr 0")
        expect(case, first.returncode == 0 and second.returncode == 0, first.stderr + second.stderr)
        expect(case, second.stdout == want, "round trip differs:\n--- first\n%s--- second\n%s" % (want, second.stdout))
        # The rewritten file is in this host's order whatever the input's was.
        with open(out, "rb") as fh:
            magic = fh.read(2)
        expect(case, magic == (0xC2).to_bytes(2, sys.byteorder), magic.hex())


def main(argv):
    if len(argv) != 4 or argv[1] not in ("list", "roundtrip"):
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(argv[3], exist_ok=True)
    (check_list if argv[1] == "list" else check_roundtrip)(argv[2], argv[3])
    if argv[1] == "list":
        check_section_counts(argv[2], argv[3])
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Runs one conformance program three ways and requires the same standard output.

    run_conformance.py --name NAME --variant V --known TABLE
                       --armofload EXE [--core-opt OPT]... --elf FILE
                       --armload EXE --coff FILE
                       --qemu QEMU --qemu-cpu CPU --twin FILE
                       [--timeout SECONDS]

The ELF runs under armofload -q, the VQ-COFF file under armload -q and the semihosted twin
under qemu-arm, each in a fresh empty directory that must be empty again afterwards. No run
may print a sanitizer report; the loaders must end with status 0, the twin with the
program's own status (1 when one of its checks failed, 0 otherwise). The last line of the
compared output must be the program's verdict "NAME: N checks, 0 failed".

TABLE lists the known differences, one per line (blank lines and '#' comments aside):

    program | variants | runners | line as those runners print it | line compared instead | reason

variants is a comma-separated list or '*'; runners a comma-separated list of armofload,
armload and qemu-arm. Before the comparison, a line of such a runner's output equal to the
fourth field is replaced by the fifth, or removed when the fifth field is a single '-' (a
line that runner adds).

An entry whose fourth field reads "stops at MNEMONIC" (fifth field '-') says that the
simulator does not decode that instruction on this core: the runner must report "No valid
decode for PC = ADDR" on stderr, the instruction at ADDR in the ELF file (disassembled with
--objdump) must be MNEMONIC, the run must end with status 1 and its output, without the
loader's closing ">>" lines, must be the beginning of the reference output. An entry
whose line does not appear is an error too: the table stays exact. Each entry used is
printed, so the test log shows every difference that was allowed.
"""
import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

RUNNERS = ("armofload", "armload", "qemu-arm")


def read_table(path, name, variant):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            fields = [x.strip() for x in line.split("|")]
            if len(fields) != 6 or not all(fields):
                raise SystemExit("%s:%d: expected 6 non-empty fields separated by '|'"
                                 % (path, number))
            program, variants, runners, printed, canonical, reason = fields
            runners = [r.strip() for r in runners.split(",")]
            for r in runners:
                if r not in RUNNERS:
                    raise SystemExit("%s:%d: unknown runner %r" % (path, number, r))
            if program != name:
                continue
            if variants != "*" and variant not in [v.strip() for v in variants.split(",")]:
                continue
            for r in runners:
                entries.append({"where": "%s:%d" % (os.path.basename(path), number),
                                "runner": r, "printed": printed, "canonical": canonical,
                                "reason": reason})
    return entries


def verdict_ok(name, lines):
    """Whether the last line is the program's verdict of no failed check."""
    last = lines[-1].rstrip("\n") if lines else ""
    return re.fullmatch(r"%s: \d+ checks, 0 failed" % re.escape(name), last) is not None


def check_stop(a, e, err):
    """None when the run stopped at the instruction the entry names; else the problem."""
    mnemonic = e["printed"][len("stops at "):].strip()
    m = re.search(r"No valid decode for PC = ([0-9a-fA-F]{8})", err)
    if not m:
        return "known stop at %s (%s) not seen: no \"No valid decode\" report" % (mnemonic, e["where"])
    addr = int(m.group(1), 16) & ~1
    r = subprocess.run([a.objdump, "-d", "--start-address=0x%x" % addr,
                        "--stop-address=0x%x" % (addr + 4), a.elf], capture_output=True, text=True)
    found = None
    for line in r.stdout.splitlines():
        d = re.match(r"\s*%x:\s+(?:[0-9a-f]{4,8} ?)+\s+(\S+)" % addr, line)
        if d:
            found = d.group(1)
            break
    if found is None or found.split(".")[0] != mnemonic:
        return ("known stop at %s (%s), but the instruction at 0x%08x is %s"
                % (mnemonic, e["where"], addr, found or "not found"))
    print("known difference (%s): %s stops at %s (0x%08x): %s"
          % (e["where"], e["runner"], found, addr, e["reason"]))
    return None


def run(cmd, timeout):
    """Runs cmd in a scratch directory; returns (status, stdout, stderr, leftovers)."""
    work = tempfile.mkdtemp(prefix="conformance_")
    try:
        try:
            r = subprocess.run(cmd, cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=timeout)
            status, out, err = r.returncode, r.stdout, r.stderr
        except subprocess.TimeoutExpired as e:
            status, out, err = None, e.stdout or b"", e.stderr or b""
        leftovers = sorted(os.listdir(work))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return status, out.decode("latin-1"), err.decode("latin-1"), leftovers


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--name", required=True)
    ap.add_argument("--variant", required=True)
    ap.add_argument("--known", required=True)
    ap.add_argument("--armofload", required=True)
    ap.add_argument("--core-opt", action="append", default=[])
    ap.add_argument("--elf", required=True)
    ap.add_argument("--armload", required=True)
    ap.add_argument("--coff", required=True)
    ap.add_argument("--qemu", required=True)
    ap.add_argument("--qemu-cpu", required=True)
    ap.add_argument("--twin", required=True)
    ap.add_argument("--objdump", default="arm-none-eabi-objdump")
    ap.add_argument("--timeout", type=float, default=60)
    a = ap.parse_args()

    # the runs happen elsewhere: paths given relative to here must still hold
    for attr in ("armofload", "armload", "elf", "coff", "twin", "qemu", "known"):
        path = getattr(a, attr)
        if os.sep in path and os.path.exists(path):
            setattr(a, attr, os.path.abspath(path))

    commands = {
        "armofload": [a.armofload, "-q"] + a.core_opt + [a.elf],
        "armload": [a.armload, "-q", a.coff],
        "qemu-arm": [a.qemu, "-cpu", a.qemu_cpu, a.twin],
    }
    entries = read_table(a.known, a.name, a.variant)
    problems = []
    outputs = {}
    raw = {}
    for runner in RUNNERS:
        cmd = commands[runner]
        status, out, err, leftovers = run(cmd, a.timeout)
        raw[runner] = (status, out)
        what = "%s (%s)" % (runner, " ".join(cmd))
        # Our loaders end with 0 whenever the program reaches its exit; the twin passes on
        # the program's own status, 1 when a check failed.
        want_status = 0
        if runner == "qemu-arm" and not verdict_ok(a.name, out.splitlines()):
            want_status = 1
        stops = [e for e in entries if e["runner"] == runner and e["printed"].startswith("stops at ")]
        if stops:
            want_status = 1
        if status is None:
            problems.append("%s: no end within %g s" % (what, a.timeout))
        elif status != want_status:
            problems.append("%s: exit status %d, expected %d" % (what, status, want_status))
        if "Sanitizer" in err or "runtime error" in err:
            problems.append("%s: sanitizer report" % what)
        if leftovers:
            problems.append("%s: files left behind: %s" % (what, ", ".join(leftovers)))
        if err and (status != 0 or problems):
            sys.stdout.write("--- %s stderr\n%s" % (runner, err))

        lines = out.splitlines(True)
        for e in stops:
            problem = check_stop(a, e, err)
            if problem:
                problems.append("%s: %s" % (runner, problem))
            while lines and lines[-1].startswith(">>"):
                lines.pop()
        for e in entries:
            if e["runner"] != runner or e in stops:
                continue
            hits = [i for i, line in enumerate(lines) if line.rstrip("\n") == e["printed"]]
            if not hits:
                problems.append("%s: known difference not seen (%s): %r" %
                                (runner, e["where"], e["printed"]))
                continue
            for i in hits:
                lines[i] = None if e["canonical"] == "-" else e["canonical"] + "\n"
            lines = [line for line in lines if line is not None]
            if e["canonical"] == "-":
                print("known difference (%s): %s adds %r: %s" %
                      (e["where"], runner, e["printed"], e["reason"]))
            else:
                print("known difference (%s): %s prints %r for %r: %s" %
                      (e["where"], runner, e["printed"], e["canonical"], e["reason"]))
        outputs[runner] = lines

    cmd = [a.armofload, "-q"] + a.core_opt + [a.coff]
    status, out, err, leftovers = run(cmd, a.timeout)
    elf_run = raw["armofload"]
    what = "armofload on VQ-COFF (%s)" % " ".join(cmd)
    if (status, out) != elf_run:
        diff = difflib.unified_diff(elf_run[1].splitlines(True), out.splitlines(True), "armofload", "VQ-COFF")
        problems.append("%s: status %s, expected %s as for the ELF file; output:\n%s"
                        % (what, status, elf_run[0], "".join(diff).rstrip("\n")))
    if "Sanitizer" in err or "runtime error" in err:
        problems.append("%s: sanitizer report" % what)
    if leftovers:
        problems.append("%s: files left behind: %s" % (what, ", ".join(leftovers)))

    reference = outputs["qemu-arm"]
    for runner in ("armofload", "armload"):
        stopped = any(e["runner"] == runner and e["printed"].startswith("stops at ") for e in entries)
        if stopped:
            got = outputs[runner]
            if got != reference[:len(got)]:
                diff = difflib.unified_diff(reference[:len(got)], got, "qemu-arm", runner)
                problems.append("%s differs from qemu-arm before its stop:\n%s"
                                % (runner, "".join(diff).rstrip("\n")))
            else:
                print("%s: the first %d of %d lines agree with qemu-arm before the stop"
                      % (runner, len(got), len(reference)))
        elif outputs[runner] != reference:
            diff = difflib.unified_diff(reference, outputs[runner], "qemu-arm", runner)
            problems.append("%s differs from qemu-arm:\n%s" % (runner, "".join(diff).rstrip("\n")))

    last = reference[-1].rstrip("\n") if reference else ""
    if not verdict_ok(a.name, reference):
        problems.append("qemu-arm: the last line is not \"%s: N checks, 0 failed\": %r"
                        % (a.name, last))
        failed = [line.rstrip("\n") for line in reference if "FAILED" in line]
        if failed:
            problems.append("failed checks:\n  " + "\n  ".join(failed))

    if problems:
        for p in problems:
            print("FAIL: " + p)
        print("--- qemu-arm stdout (known differences applied)\n" + "".join(reference), end="")
        return 1
    print("ok: %s %s, %d lines, the same under armofload (ELF and VQ-COFF), armload and qemu-arm%s"
          % (a.name, a.variant, len(reference), " apart from the known differences" if entries else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())

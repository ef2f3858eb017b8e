"""Command lines of kestrel with their exit status and what they print.

Usage: run_cli.py KESTREL FIXTURE_DIR PLUGIN_DIR DSPASM_PY DSP_DECODE_WORD ASM_DIR
Each case runs in a fresh temporary directory holding copies of the fixture programs.
"""
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile

kestrel, fixtures, plugins, dspasm_py, decoder, asm_dir = sys.argv[1:7]
ECHO = r"^\d{8}-\d\d:\d\d:\d\d: "

# (name, arguments, status, {stream: [patterns that must match, in order]}, stream that must be empty)
CASES = [
    ("no file", ["-q"], 1, {"err": [r"\ANo file name specified\n\Z"]}, "out"),
    ("unknown option", ["-bogus", "x.out"], 1, {"err": [r"\AUnknown option -bogus\noptions:  \* = default\n"]}, "out"),
    ("-h is no option", ["-h"], 1, {"err": [r"\AUnknown option -h\noptions:  \* = default\n"]}, "out"),
    ("no such L2 bank", ["-l2cache8", "1K", "32", "1", "nop_exit.out"], 1,
     {"err": [r"\AUnknown option -l2cache8\n"]}, "out"),
    ("a run that leaves its code", ["-q", "-entry_pt", "0x10000000", "nop_exit.out"], 1,
     {"out": [r"\AWarning: Accessed instruction address outside text at pc = 10000000\n-- Terminating simulation\n"]},
     "err"),
    ("a cache past 64 MiB", ["-q", "-l2cache", "128M", "128", "4", "nop_exit.out"], 1,
     {"err": [r"\Ainvalid value 128M for -l2cache\n\Z"]}, "out"),
    ("missing file", ["-q", "missing.out"], 255, {"err": [r"\ACouldn't open file missing.out\n\Z"]}, "out"),
    ("not a program", ["-q", "other_target.out"], 2, {"err": [r"This is not an Dorado executable"]}, "out"),
    ("not a COFF file", ["-q", "text.txt"], 1, {"err": [r"COFF version 2"]}, "out"),
    ("quiet", ["-q", "nop_exit.out"], 0, {}, "out"),
    ("fast", ["-fast", "nop_exit.out"], 0,
     {"out": [ECHO + r".*kestrel -fast nop_exit.out \n",
              r"^simulating DZV-A ISA\n",
              r"^Simulation done\n  Total cycles: +8\n\Z"]}, "err"),
    ("DZV-B", ["-mvdzvb", "nop_exit.out"], 0,
     {"out": [r"^simulating DZV-B ISA\n", r"^Simulation done:\n\n  Total cycles: +8\n"]}, "err"),
    ("fast refused for DZV-F", ["-fast", "-mvdzvf", "nop_exit.out"], 0,
     {"err": [r"\AWarning: Cannot execute DZV-Fx executables in fast mode\n-- ignoring -fast\n\Z"],
      "out": [r"^simulating DZV-F ISA\n", r"^Simulation done:\n\n  Total cycles: +8\n"]}, None),
    ("hello", ["hello_cio.out"], 0,
     {"out": [r"^simulating DZV-A ISA\n", r"^hello\n", r"^Simulation done:\n", r"Total cycles: +\d+\n"]}, None),
    ("args one byte short", ["-q", "args_short.out", "ab"], 0,
     {"err": [r"\A\.args section not big enough for command line arguments\n"
              r"Please use linker option --args N where N is at least 34\nArguments ignored\.\n"]}, None),
    ("dma trace not writable", ["-q", "-dma_trace", "-prefix", "nodir/x", "nop_exit.out"], 1,
     {"err": [r"\ACouldn't open dma trace file \[nodir/x\.dma\]\n\Z"]}, "out"),
    ("conflict graph without profile", ["-q", "-conflict_graph", "nop_exit.out"], 1,
     {"err": [r"\AERROR: -conflict_graph requires either -prof or -start_prof\n"]}, "out"),
    ("dma viewer", ["-q", "-dma_viewer", "nop_exit.out"], 1,
     {"err": [r"\A-time_prof must be selected to use -dma_viewer\n"]}, "out"),
    ("miss profile without cache", ["-q", "-mem_prof", "miss", "nop_exit.out"], 1,
     {"err": [r"\AError: Cannot profile data cache memory events without a data cache!\n"]}, "out"),
    ("both L2 forms", ["-q", "-l2cache", "1K", "32", "1", "-l2cache2", "1K", "32", "1", "nop_exit.out"], 1,
     {"err": [r"\AError: cannot specify both -l2cache and -l2cacheN\n"]}, "out"),
    ("pseudo LRU", ["-q", "-l2cache", "1K", "32", "2", "-l2_pseudo_lru", "nop_exit.out"], 1,
     {"err": [r"\AL2 Pseudo LRU only valid if associativity is 4!\n"]}, "out"),
    ("birch needs 4-way L2", ["-q", "-birch_l2_lru_bug", "nop_exit.out"], 1, {"err": [r"\AError: "]}, "out"),
    ("kordex port 3", ["-q", "-kordex3", "i=text.txt", "4", "nop_exit.out"], 255,
     {"err": [r"\AIllegal -kordexN option"]}, "out"),
    ("unresolved entry", ["-q", "-entry_pt", "nowhere", "nop_exit.out"], 255,
     {"err": [r"\AFailed to resolve entry_pt ident nowhere\n\Z"]}, "out"),
    ("options after the program are its arguments", ["-q", "nop_exit.out", "-efi1"], 0, {}, "out"),
    ("missing plug-in argument", ["-q", "-efi1"], 255, {"err": [r"\AMissing argument for -efi1\n\Z"]}, "out"),
    ("missing hook address", ["-q", "-exit_sim"], 255, {"err": [r"\AMissing argument for -exit_sim\n\Z"]}, "out"),
    ("entry number with junk", ["-q", "-entry_pt", "12ab", "nop_exit.out"], 255,
     {"err": [r"\AError in -entry_pt address\n\Z"]}, "out"),
    ("plug-in", ["-q", "-efi1", "PLUGIN/acc_log.so", "1", "nop_exit.out"], 0, {"log": [r"\Aefinit 6\n", r"efexit"]}, None),
    ("plug-in not found", ["-q", "-efi2", "nowhere.so", "1", "nop_exit.out"], 255,
     {"err": [r"\AError in -efi2: Failed to load nowhere.so\ndlopen: "]}, "out"),
]

# Every configuration's loop runs the program, also with all three caches; SORREL runs the
# program through a link of that name found on PATH.
CONFIGURATIONS = [("-mvdzva", "DZV-A"), ("-mvdzvb", "DZV-B"), ("-mvdzvf", "DZV-F"), ("-mvvarzo", "Varzo"),
                  ("-mvlumen", "Lumen FP")]
for option, isa in CONFIGURATIONS:
    if isa != "DZV-B":  # its case is above
        CASES.append((isa + " loop", [option, "nop_exit.out"], 0,
                      {"out": [rf"^simulating {isa} ISA\n", r"^Simulation done:\n\n  Total cycles: +8\n"]}, "err"))
    CASES.append((isa + " with caches", [option, "-icache", "4K", "32", "1", "-dcache", "4K", "32", "2", "wa",
                                         "-l2cache", "64K", "128", "4", "nop_exit.out"], 0,
                  {"out": [rf"^simulating {isa} ISA\n", r"^Simulation done:\n", r"^  Instruction cache statistics:\n",
                           r"^  Data cache statistics:\n", r"^  L2 cache statistics:\n"]}, "err"))
    # A plug-in steps at the boundary of every cycle, at that cycle's clock.
    CASES.append((isa + " plug-in steps every cycle", ["-q", option, "-efi1", "PLUGIN/acc_log.so", "1", "nop_exit.out"],
                  0, {"log": [r"\Aefinit 6\n"] + [rf"^efcycle .* clock {c} mem" for c in range(8)] + [r"^efexit\n\Z"]},
                  None))
CASES.append(("program named sorrel", ["SORREL", "nop_exit.out"], 0,
              {"out": [r"^simulating Lumen FP ISA\n", r"^Simulation done:\n"]}, "err"))


def handlers_installed(pid, sig, wait=30.0):
    """Waits until the process catches sig (its initialiser installs the handlers)."""
    import time
    end = time.time() + wait
    while time.time() < end:
        try:
            with open(f"/proc/{pid}/status") as f:
                caught = next(int(l.split()[1], 16) for l in f if l.startswith("SigCgt:"))
            if caught & (1 << (sig - 1)):
                return True
        except (OSError, StopIteration):
            return False
        time.sleep(0.05)
    return False


def signal_cases():
    """Signals sent to a program that branches to itself for ever; the number of failures."""
    import signal
    import time
    program = os.path.join(fixtures, "endless.out")
    report = r"\A\*\* Simulation currently at\n     Stall:      = 00000000\n     Core cycle: +\d+\n"
    lines = report + r"     Cycle: +\d+\n     Current  PC = 000100[0-1][0-9a-f]\n     Previous PC = 000100[0-1][0-9a-f]\n"
    press = r"\*\* Press Control-C again within 3M cycles to terminate\n"
    # Two signals sent back to back may merge into one, so the last follows after a pause far
    # shorter than 3,000,000 cycles.
    cases = [("SIGINT reports, a second soon after ends the run",
              [signal.SIGINT, "alive", signal.SIGINT, "pause", signal.SIGINT],
              1, report + r".*\*\* Press Control-C again within 3M cycles to terminate\n"),
             # A second far more than 3,000,000 cycles later still counts within 3 s.
             ("a second SIGINT a second later ends the run", [signal.SIGINT, "alive", "second", signal.SIGINT],
              1, lines + press + r"\Z"),
             ("SIGTERM reports and ends the run", [signal.SIGTERM], 1, lines + r"\Z"),
             ("SIGSEGV", [signal.SIGSEGV], 1,
              r"\AFatal simulator error detected\nCurrent  PC = 000100[0-1][0-9a-f]\nPrevious PC = 000100[0-1][0-9a-f]\n\Z")]
    failures = 0
    for name, steps, status, pattern in cases:
        p = subprocess.Popen([kestrel, "-q", program], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        problems = []
        # The interrupt handler comes with the fatal one (the sanitizer catches SIGSEGV from the start).
        if not handlers_installed(p.pid, signal.SIGINT):
            problems.append("no handler installed")
        time.sleep(0.2)  # inside the loop
        for step in steps:
            if step == "pause":
                time.sleep(0.05)
            elif step == "second":
                time.sleep(1.0)
            elif step == "alive":
                time.sleep(0.3)
                if p.poll() is not None:
                    problems.append("ended after the first signal")
            else:
                p.send_signal(step)
        try:
            _, err = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            _, err = p.communicate()
            problems.append("did not end")
        if p.returncode != status:
            problems.append(f"status {p.returncode}, wanted {status}")
        if not re.search(pattern, err, re.S):
            problems.append(f"stderr lacks /{pattern}/")
        if problems:
            failures += 1
            print(f"FAIL {name}: " + "; ".join(problems) + "\n  stderr: " + repr(err[:400]))
        else:
            print(f"ok   {name}")
    # timeout(1) sends SIGTERM; the run ends then, by its own status (1) or timeout's (124).
    r = subprocess.run(["timeout", "2", kestrel, "-q", program], capture_output=True, text=True, timeout=30)
    if r.returncode not in (1, 124) or not re.search(lines + r"\Z", r.stderr):
        failures += 1
        print(f"FAIL timeout ends an endless run: status {r.returncode}, stderr {r.stderr[:400]!r}")
    else:
        print("ok   timeout ends an endless run")
    # SIGTERM while the run waits on the host, for a serial word from a pipe that stays silent.
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "in")
        os.mkfifo(fifo)
        p = subprocess.Popen([kestrel, "-q", "-kordex0", "i=" + fifo, "4", "o=" + os.path.join(tmp, "out"), "4",
                              os.path.join(asm_dir, "serial_copy_dzv-a_le.out")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        writer, end = None, time.time() + 30
        while writer is None and time.time() < end and p.poll() is None:
            try:
                writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:  # kestrel has not opened it yet
                time.sleep(0.05)
        problems = [] if handlers_installed(p.pid, signal.SIGTERM) else ["no handler installed"]
        time.sleep(0.3)  # waiting in the read
        p.send_signal(signal.SIGTERM)
        try:
            _, err = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            _, err = p.communicate()
            problems.append("did not end")
        if writer is not None:
            os.close(writer)
        if p.returncode != 1 or not re.search(r"\A\*\* Simulation currently at\n(     .*\n){5}\Z", err):
            problems.append(f"status {p.returncode}, stderr {err[:400]!r}")
        failures += bool(problems)
        print(("FAIL" if problems else "ok  ") + " SIGTERM while a serial read waits" +
              (": " + "; ".join(problems) if problems else ""))
    return failures


def conflict_cases():
    """Two instructions of one packet on one unit or data path; the number of failures."""
    spec = importlib.util.spec_from_file_location("dspasm", dspasm_py)
    dspasm = importlib.util.module_from_spec(spec)
    sys.path.insert(0, os.path.dirname(dspasm_py))
    spec.loader.exec_module(dspasm)
    head = "**** Fatal error: Multiple uses of functional units in the same cycle\n"
    cases = [  # the packet, the units named (None: no conflict)
        ("ldw .D1 *A4, A5\n|| ldw .D2 *B4, A6", "data path 1 "),  # two loads into file A
        ("ldw .D2 *B4, B5\n|| ldw .D1 *A4, B6", "data path 2 "),
        ("ldw .D1 *A4, A5\n|| ldw .D1 *A4, A6", ".D1 data path 1 "),
        ("ldw .D1 *A4, A5\n|| ldw .D2 *B4, B6", None),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for config in ("dzv-a", "varzo"):
            for packet, units in cases:
                text = """
        .global start, C$$EXIT
        .entry  start
        .text
start:  mvkl    .S1 arr, A4
        mvkh    .S1 arr, A4
        mvkl    .S2 arr, B4
        mvkh    .S2 arr, B4
        %s
        nop     5
        b       .S1 C$$EXIT
        nop     5
C$$EXIT:
        nop
        .data
arr:    .word   3, 5
""" % packet
                path = os.path.join(tmp, "conflict.out")
                with open(path, "wb") as f:
                    f.write(dspasm.assemble(text, config, "little", decoder).image)
                r = subprocess.run([kestrel, "-q", path], capture_output=True, text=True, timeout=60)
                name = "%s: %s" % (config, packet.replace("\n", " "))
                if units is None:
                    ok = r.returncode == 0 and r.stderr == ""
                else:
                    ok = (r.returncode == 1 and r.stderr.startswith(head) and
                          r.stderr.endswith("                  Functional units: " + units + "\n"))
                if ok:
                    print(f"ok   {name}")
                else:
                    failures += 1
                    print(f"FAIL {name}: status {r.returncode}, stderr {r.stderr!r}")
    return failures


def main():
    failures = signal_cases() + conflict_cases()
    for name, args, status, expect, empty in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            for f in os.listdir(fixtures):
                shutil.copy(os.path.join(fixtures, f), tmp)
            # The same program built for another target: the target id is the header's
            # eleventh half-word.
            with open(os.path.join(fixtures, "nop_exit.out"), "rb") as f:
                image = bytearray(f.read())
            image[20:22] = (0x97).to_bytes(2, "little")
            with open(os.path.join(tmp, "other_target.out"), "wb") as f:
                f.write(image)
            with open(os.path.join(tmp, "text.txt"), "w") as f:
                f.write("plain text, not a program\n" * 8)
            log = os.path.join(tmp, "acc.log")
            env = dict(os.environ, ACC_LOG=log)
            argv = [kestrel] + [a.replace("PLUGIN", plugins) for a in args]
            if args[:1] == ["SORREL"]:
                os.symlink(os.path.abspath(kestrel), os.path.join(tmp, "sorrel-sim"))
                env["PATH"] = tmp + os.pathsep + env.get("PATH", "")
                argv = ["sorrel-sim"] + argv[2:]
            p = subprocess.run(argv, cwd=tmp, env=env, capture_output=True, text=True, timeout=60)
            got = {"out": p.stdout, "err": p.stderr,
                   "log": open(log).read() if os.path.exists(log) else ""}
            problems = []
            if p.returncode != status:
                problems.append(f"status {p.returncode}, wanted {status}")
            for stream, patterns in expect.items():
                at = 0
                for pat in patterns:
                    m = re.compile(pat, re.M | re.S if pat.startswith(ECHO) else re.M).search(got[stream], at)
                    if not m:
                        problems.append(f"{stream} lacks /{pat}/ after offset {at}")
                        break
                    at = m.end()
            if empty and got[empty]:
                problems.append(f"{empty} not empty")
            if problems:
                failures += 1
                print(f"FAIL {name}: " + "; ".join(problems))
                print("  stdout: " + repr(p.stdout[:400]))
                print("  stderr: " + repr(p.stderr[:400]))
            else:
                print(f"ok   {name}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


sys.exit(main())

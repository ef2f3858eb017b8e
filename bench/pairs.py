"""Side-by-side timing of a program and its peer, for the bench scripts.

Each sample is the CPU time (user + system) of REPEAT back-to-back runs and the largest peak
resident size among them; the samples of the two commands are taken in turn, so that both
see the same machine. A figure holds only when the spread of its samples, (max - min) over
the median, stays within SPREAD_MAX: above that the machine was too loaded.
"""
import os
import re
import shutil
import statistics
import subprocess
import tempfile

SPREAD_MAX = 0.10


def run_once(cmd, cwd=None, expect=None):
    """CPU seconds, peak resident KiB and stdout of one run; fails on a wrong status or output."""
    with tempfile.TemporaryFile() as err:
        p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        out = p.stdout.read()
        p.stdout.close()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        if p.returncode != 0:
            raise RuntimeError("%s: status %d\n%s" % (" ".join(cmd), p.returncode, err.read().decode(errors="replace")))
    if expect is not None and expect not in out:
        raise RuntimeError("%s: output lacks %r\n%s" % (" ".join(cmd), expect, out.decode(errors="replace")))
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss, out


def sample(cmd, repeat, cwd=None, expect=None):
    cpu, peak = 0.0, 0
    for _ in range(repeat):
        t, kib, _ = run_once(cmd, cwd, expect)
        cpu += t
        peak = max(peak, kib)
    return cpu / repeat, peak


def spread(values):
    m = statistics.median(values)
    return (max(values) - min(values)) / m if m > 0 else 0.0


def compare(cmd, peer, samples=5, repeat=5, cwd=None, expect=None):
    """Median CPU seconds and peak KiB of cmd and of peer, and the larger of their spreads."""
    mine, theirs, mine_kib, their_kib = [], [], 0, 0
    for _ in range(samples):
        t, kib = sample(cmd, repeat, cwd, expect)
        mine.append(t)
        mine_kib = max(mine_kib, kib)
        t, kib = sample(peer, repeat, cwd, expect)
        theirs.append(t)
        their_kib = max(their_kib, kib)
    return {
        "cpu": statistics.median(mine),
        "peer_cpu": statistics.median(theirs),
        "kib": mine_kib,
        "peer_kib": their_kib,
        "spread": max(spread(mine), spread(theirs)),
    }


def verdict(ratio, goal, spread_value):
    if spread_value > SPREAD_MAX:
        return "machine too loaded (spread %.0f%% > %.0f%%): figure does not hold" % (
            100 * spread_value, 100 * SPREAD_MAX)
    return "meets the goal" if ratio <= goal else "misses the goal"


def instructions(cmd, cwd=None):
    """Instructions of one run under callgrind (repeatable where CPU time is not), or None
    when valgrind is missing or INSN=0."""
    valgrind = shutil.which("valgrind")
    if not valgrind or os.environ.get("INSN", "1") == "0":
        return None
    with tempfile.TemporaryDirectory() as d:
        p = subprocess.run([valgrind, "--tool=callgrind", "--callgrind-out-file=" + os.path.join(d, "out")] + cmd,
                           cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        m = re.search(rb"Collected : (\d+)", p.stderr)
        return int(m.group(1)) if p.returncode == 0 and m else None


def insn_ratio(cmd, peer, cwd=None):
    """Text of the instruction ratio of cmd over peer, or "" without valgrind."""
    mine, theirs = instructions(cmd, cwd), instructions(peer, cwd)
    if not mine or not theirs:
        return ""
    return "; instructions %.1fM / %.1fM = %.2fx" % (mine / 1e6, theirs / 1e6, mine / theirs)

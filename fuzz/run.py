#!/usr/bin/env python3
"""Runs one fuzz target for a fixed time from its seeds and reports executions and findings.

    run.py TARGET SEEDS WORKDIR SECONDS

The working corpus starts as a copy of SEEDS (the seeds themselves are never changed);
findings (crashes, time-outs, out-of-memory; an input slower than the time-out only counts
as a time-out) land in WORKDIR/findings. Prints one line
"TARGET: N executions in S s, K findings" and exits 1 when there is any finding.
"""
import os
import re
import shutil
import subprocess
import sys


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    target, seeds, work = (os.path.abspath(p) for p in argv[1:4])
    seconds = int(argv[4])
    name = os.path.basename(target)
    corpus = os.path.join(work, "corpus")
    findings = os.path.join(work, "findings")
    shutil.rmtree(corpus, ignore_errors=True)
    shutil.copytree(seeds, corpus)
    os.makedirs(findings, exist_ok=True)
    before = set(os.listdir(findings))
    cmd = [target, f"-max_total_time={seconds}", "-timeout=20", "-report_slow_units=20", "-rss_limit_mb=2560",
           "-max_len=131072", "-print_final_stats=1", f"-artifact_prefix={findings}/", corpus]
    env = dict(os.environ)
    # An input that ends in exit() unwinds (see fuzz_support.h), but the frame that called exit()
    # keeps its few temporaries: leak checks would report those.
    env["ASAN_OPTIONS"] = "detect_leaks=0:" + env.get("ASAN_OPTIONS", "")
    r = subprocess.run(cmd, cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       errors="replace", timeout=seconds + 300)
    log = r.stderr
    with open(os.path.join(work, "fuzz.log"), "w") as f:
        f.write(log)
    m = re.search(r"stat::number_of_executed_units:\s*(\d+)", log)
    execs = int(m.group(1)) if m else 0
    t = re.search(r"Done \d+ runs in (\d+) second", log)
    new = sorted(set(os.listdir(findings)) - before)
    print(f"{name}: {execs} executions in {t.group(1) if t else '?'} s, {len(new)} findings")
    for f in new:
        print(f"  finding: {os.path.join(findings, f)}")
    if r.returncode != 0 or new:
        print("\n".join(log.splitlines()[-60:]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""The ELF to VQ-COFF converters never write over their input.

    overwrite_check.py ELF2VQCOFF_OF PROGRAM.elf WORKDIR

For elf2vqcoff.py and elf2vqcoff_of, with the output named as the input itself, through a
symbolic link and through a hard link: status 1, "cannot write "OUT" over the file it was
read from" on standard error, and the input unchanged. A fresh output name still converts.
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    of_tool, program, work = argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(program, "rb") as f:
        original = f.read()
    tools = {"elf2vqcoff.py": [sys.executable, os.path.join(HERE, "elf2vqcoff.py"), "--timestamp", "0"],
             "elf2vqcoff_of": [of_tool]}
    failures = 0
    for tool, cmd in tools.items():
        src = os.path.join(work, tool + ".in.out")
        with open(src, "wb") as f:
            f.write(original)
        link, hard = src + ".lnk", src + ".hard"
        os.symlink(os.path.basename(src), link)
        os.link(src, hard)
        for out in (src, link, hard):
            p = subprocess.run(cmd + [src, out], capture_output=True, text=True)
            want = 'cannot write "%s" over the file it was read from' % out
            with open(src, "rb") as f:
                intact = f.read() == original
            if p.returncode != 1 or want not in p.stderr or not intact:
                print("FAIL %s %s: status %d, input %s, stderr %r"
                      % (tool, os.path.basename(out), p.returncode, "intact" if intact else "changed", p.stderr))
                failures += 1
        fresh = os.path.join(work, tool + ".coff")
        p = subprocess.run(cmd + [src, fresh], capture_output=True, text=True)
        if p.returncode != 0 or not os.path.getsize(fresh):
            print("FAIL %s to a new file: status %d, stderr %r" % (tool, p.returncode, p.stderr))
            failures += 1
    print("%d passed, %d failed" % (len(tools) * 4 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

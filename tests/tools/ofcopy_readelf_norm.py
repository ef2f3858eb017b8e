#!/usr/bin/env python3
"""ofcopy_readelf_norm.py FILE: readelf -W -h -S -s -r -l of FILE with what a faithful copy
may change taken out: file offsets (headers, sections, segments, relocation sections) and
the order of the program headers (the copy puts PT_PHDR first, then PT_LOAD, then the rest)."""
import re
import subprocess
import sys

out = subprocess.run(["readelf", "-W", "-h", "-S", "-s", "-r", "-l", sys.argv[1]],
                     capture_output=True, text=True).stdout
lines = []
phdrs, mapping = [], []
mode = None
for line in out.splitlines():
    if re.match(r"\s*Start of (program|section) headers:", line):
        continue
    line = re.sub(r"starting at offset (0x)?[0-9a-f]+", "starting at offset *", line)
    line = re.sub(r"at offset 0x[0-9a-f]+ contains", "at offset * contains", line)
    m = re.match(r"(\s*\[\s*\d+\]\s+\S*\s+\S+\s+[0-9a-f]{8}\s+)([0-9a-f]{6,8})(\s.*)", line)
    if m:
        line = m.group(1) + "*" + m.group(3)
    if line.startswith("Program Headers:"):
        mode = "phdr"
    elif line.strip().startswith("Section to Segment mapping:"):
        mode = "map"
    elif mode == "phdr" and re.match(r"\s+\S+\s+0x[0-9a-f]+\s+0x", line):
        phdrs.append(re.sub(r"^(\s+\S+\s+)0x[0-9a-f]+", r"\1*", line))
        continue
    elif mode == "map" and re.match(r"\s+\d+\s", line):
        mapping.append(re.sub(r"^\s+\d+", "", line).strip())
        continue
    lines.append(line)
print("\n".join(lines))
print("\n".join(sorted(phdrs)))
print("\n".join(sorted(mapping)))

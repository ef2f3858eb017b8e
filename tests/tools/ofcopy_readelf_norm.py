#!/usr/bin/env python3
"""ofcopy_readelf_norm.py FILE: readelf -W -h -S -s -r -l -g -A -d --dyn-syms of FILE with what a faithful copy
may change taken out: file offsets (headers, sections, segments, relocation sections), the
order of the program headers (the copy puts PT_PHDR and PT_INTERP first, then PT_LOAD, then
the rest), the size of the rebuilt section-name table, the header-entry size of a file
without program headers, and the suffixes of ARM unwinding sections (the copy gives them their canonical
names)."""
import re
import subprocess
import sys

out = subprocess.run(["readelf", "-W", "-h", "-S", "-s", "-r", "-l", "-g", "-A", "-d", "--dyn-syms", sys.argv[1]],
                     capture_output=True, text=True).stdout
lines = []
phdrs, mapping = [], []
# Empty sections belong to no segment in a copy; readelf lists them by address.
empty = set()
for line in out.splitlines():
    m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]{8}\s+[0-9a-f]+\s+([0-9a-f]+)\s", line)
    if m and int(m.group(2), 16) == 0:
        empty.add(m.group(1))
mode = None
for line in out.splitlines():
    if re.match(r"\s*Start of (program|section) headers:", line):
        continue
    line = re.sub(r"(Size of program headers:\s+)\d+", r"\1*", line)
    line = re.sub(r"(\.ARM\.ex(idx|tab))\.[^\s']+", r"\1", line)
    line = re.sub(r"(\.ARM\.ex(idx|tab)) +(ARM_EXIDX|PROGBITS|REL)", r"\1 \3", line)
    line = re.sub(r"(\.shstrtab +STRTAB +[0-9a-f]{8} +[0-9a-f]+ )[0-9a-f]+", r"\1*", line)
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
        names = [n for n in re.sub(r"^\s+\d+", "", line).split() if n not in empty]
        mapping.append(" ".join(names))
        continue
    lines.append(line)
print("\n".join(lines))
print("\n".join(sorted(phdrs)))
print("\n".join(sorted(mapping)))

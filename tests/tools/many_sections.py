#!/usr/bin/env python3
"""Writes an ARM assembly file with more sections than a 16-bit section count holds, so the
object assembled from it needs extended section numbering: COUNT allocated sections .sN, each
holding one byte under a local label xN.

    many_sections.py OUT.s [COUNT]
"""
import sys

out = sys.argv[1]
count = int(sys.argv[2], 0) if len(sys.argv) > 2 else 0xFF10
with open(out, "w") as f:
    f.write("".join('.section .s%d,"a"\nx%d: .byte 1\n' % (i, i) for i in range(count)))

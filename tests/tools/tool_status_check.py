#!/usr/bin/env python3
"""ofcopy and ofdump on damaged tables: status 1, a message naming the table, and no copy.

    tool_status_check.py OFCOPY OFDUMP PROGRAM.elf WORKDIR

PROGRAM.elf is any linked kit program with a .symtab; each case damages one header field.
"""
import os
import struct
import subprocess
import sys

SHT_SYMTAB = 2


def sections(data):
    shoff = struct.unpack_from("<I", data, 32)[0]
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 46)
    strtab_off = struct.unpack_from("<I", data, shoff + shstrndx * shentsize + 16)[0]
    for i in range(shnum):
        at = shoff + i * shentsize
        name_off, sh_type = struct.unpack_from("<II", data, at)
        end = data.index(b"\0", strtab_off + name_off)
        yield i, at, sh_type, data[strtab_off + name_off:end].decode()


def shentsize_zero(data):
    struct.pack_into("<H", data, 46, 0)
    return "the section header table has invalid e_shentsize 0 (a section header is 40 bytes)"


def symtab_entsize_one(data):
    for i, at, sh_type, name in sections(bytes(data)):
        if sh_type == SHT_SYMTAB:
            struct.pack_into("<I", data, at + 36, 1)
            return f'section {i} "{name}" has invalid sh_entsize 1 (a symbol is 16 bytes)'
    raise SystemExit("no .symtab in the program")


CASES = {"shentsize_zero": shentsize_zero, "symtab_entsize_one": symtab_entsize_one}


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, timeout=60)
    return r.returncode, r.stderr.decode("latin-1")


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    ofcopy, ofdump, program, work = argv[1:]
    os.makedirs(work, exist_ok=True)
    good = open(program, "rb").read()
    failures = []
    # The intact program copies with status 0: the checks below are about the damage.
    status, err = run([ofcopy, program, os.path.join(work, "intact.copy")])
    if status != 0:
        failures.append(f"intact: ofcopy status {status}: {err}")
    for name, damage in CASES.items():
        data = bytearray(good)
        message = damage(data)
        path = os.path.join(work, name + ".elf")
        copy = os.path.join(work, name + ".copy")
        with open(path, "wb") as f:
            f.write(data)
        if os.path.exists(copy):
            os.remove(copy)
        for cmd in ([ofcopy, path, copy], [ofdump, path], [ofdump, path, "--xml"]):
            status, err = run(cmd)
            tag = f"{name}: {' '.join(os.path.basename(c) for c in cmd)}"
            if status != 1:
                failures.append(f"{tag}: status {status}, expected 1")
            if message not in err:
                failures.append(f"{tag}: stderr lacks {message!r}:\n{err}")
        if os.path.exists(copy):
            failures.append(f"{name}: ofcopy left a copy")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Compiler wrapper for the thumb2 kit variants (gcc -wrapper python3,thumb2_split_dual.py).

The simulator's Thumb-2 decoder has no doubleword transfers (LDRD/STRD), no CLZ, no bit or
byte reversal (RBIT, REV, REV16, REVSH) and no bit-field instructions (UBFX, SBFX, BFC, BFI), yet
gcc uses all of them in Thumb-2 code: LDRD/STRD for every 64-bit value and for paired spills,
CLZ for "x == 0", RBIT with CLZ to count trailing zeros, the bit-field forms for masks and
structure fields. This wrapper runs each compiler subcommand unchanged, except the assembler:
before it runs, each of those Thumb-mode instructions in its input is replaced by a sequence with
the same effect on registers, memory and flags, made of instructions the decoder has (IT blocks
are regrouped to cover the longer sequence; labels and directives inside them stay in place).
Where a sequence needs a scratch register, one that the instruction does not use is kept in the
word just below the stack pointer meanwhile. In a file so rewritten, CBZ and CBNZ, whose reach
the longer code may exceed, become the inverse test over a branch of full range.
ARM-mode code is left as it is.

Anything it cannot rewrite safely stops the build with a message naming the line.
"""
import os
import re
import subprocess
import sys
import tempfile

CONDS = ["eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"]
ALIASES = {"hs": "cs", "lo": "cc"}
INVERSE = {c: CONDS[i ^ 1] for i, c in enumerate(CONDS)}
COND_RE = "eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al"

SPECIAL_RE = re.compile(
    r"^(?P<base>ldrd|strd|clz|rbit|rev16|revsh|rev|ubfx|sbfx|bfc|bfi)(?P<cond>%s)?(?:\.[wn])?$"
    % COND_RE)
IT_RE = re.compile(r"^it(?P<mask>[te]{0,3})$")
REG_NAMES = {"sb": 9, "sl": 10, "fp": 11, "ip": 12, "sp": 13, "lr": 14, "pc": 15}


class RewriteError(Exception):
    pass


def reg_num(name):
    name = name.strip().lower()
    if name in REG_NAMES:
        return REG_NAMES[name]
    m = re.fullmatch(r"r(\d+)", name)
    if not m or int(m.group(1)) > 15:
        raise RewriteError("not a core register: %r" % name)
    return int(m.group(1))


def reg_name(n):
    return {13: "sp", 14: "lr", 15: "pc"}.get(n, "r%d" % n)


def split_code(line):
    """Returns (indent, mnemonic, operands, comment) of an instruction line, or None."""
    body, sep, comment = line.partition("@")
    m = re.match(r"^(\s+)([A-Za-z][\w.]*)\s*(.*?)\s*$", body)
    if not m or m.group(2).startswith("."):
        return None
    return m.group(1), m.group(2).lower(), m.group(3), (sep + comment).rstrip("\n")


def offset_plus(off, delta):
    """off is the text after '#' (or '' for none); returns the text for off + delta."""
    if off == "":
        return "#%d" % delta
    try:
        return "#%d" % (int(off, 0) + delta)
    except ValueError:
        return "#(%s)+%d" % (off, delta)


def expand_dual(op, operands, where):
    """The single-word instructions (mnemonic, operands) equal to one LDRD/STRD."""
    m = re.fullmatch(
        r"\s*(?P<rt>\w+)\s*,\s*(?:(?P<rt2>\w+)\s*,\s*)?(?P<addr>.+?)\s*", operands)
    if not m:
        raise RewriteError("%s: cannot parse %sd operands %r" % (where, op, operands))
    rt = reg_num(m.group("rt"))
    rt2 = reg_num(m.group("rt2")) if m.group("rt2") else rt + 1
    addr = m.group("addr")
    mn = op
    t, t2 = reg_name(rt), reg_name(rt2)

    pre = re.fullmatch(r"\[\s*(\w+)\s*(?:,\s*#(.+?))?\s*\](!?)", addr)
    post = re.fullmatch(r"\[\s*(\w+)\s*\]\s*,\s*#(.+)", addr)
    if pre:
        rn, off, wb = reg_num(pre.group(1)), pre.group(2) or "", pre.group(3)
        n = reg_name(rn)
        first = "[%s%s]" % (n, ", #" + off if off else "")
        if wb:
            return [(mn, "%s, %s!" % (t, first)), (mn, "%s, [%s, #4]" % (t2, n))]
        second = "[%s, %s]" % (n, offset_plus(off, 4))
        if op == "ldr" and rt == rn:
            return [(mn, "%s, %s" % (t2, second)), (mn, "%s, %s" % (t, first))]
        return [(mn, "%s, %s" % (t, first)), (mn, "%s, %s" % (t2, second))]
    if post:
        n, off = reg_name(reg_num(post.group(1))), post.group(2)
        return [(mn, "%s, [%s, #4]" % (t2, n)), (mn, "%s, [%s], #%s" % (t, n, off))]
    if re.fullmatch(r"[.\w$]+", addr):
        # PC-relative literal: both words by label.
        return [(mn, "%s, %s" % (t, addr)), (mn, "%s, %s+4" % (t2, addr))]
    raise RewriteError("%s: unsupported %sd address %r" % (where, op, addr))


def regs_and_imms(operands, nregs, nimms, where):
    parts = [p.strip() for p in operands.split(",")]
    if len(parts) != nregs + nimms or not all(p.startswith("#") for p in parts[nregs:]):
        raise RewriteError("%s: cannot parse operands %r" % (where, operands))
    try:
        imms = [int(p[1:], 0) for p in parts[nregs:]]
    except ValueError:
        raise RewriteError("%s: immediate is not a number in %r" % (where, operands))
    return [reg_num(p) for p in parts[:nregs]], imms


def scratch_for(used):
    return next(r for r in range(13) if r not in used)


def with_scratch(used, body):
    """body(t) gives the sequence using scratch register t, saved below the stack pointer."""
    t = scratch_for(used)
    n = reg_name(t)
    return [("str", "%s, [sp, #-4]" % n)] + body(n) + [("ldr", "%s, [sp, #-4]" % n)]


def clear_bits(d, lsb, width):
    """BIC instructions clearing bits lsb..lsb+width-1 of d, at most eight bits each."""
    out = []
    pos, end = lsb, lsb + width
    while pos < end:
        n = min(8, end - pos)
        out.append(("bic", "%s, %s, #0x%x" % (d, d, ((1 << n) - 1) << pos)))
        pos += n
    return out


def expand_clz(d, m):
    # smear the leading one rightwards, then count the zeros left above it
    seq = [("orr", "%s, %s, %s, lsr #1" % (d, m, m))]
    seq += [("orr", "%s, %s, %s, lsr #%d" % (d, d, d, k)) for k in (2, 4, 8, 16)]
    seq.append(("mvn", "%s, %s" % (d, d)))
    return lambda t: seq + [
        ("lsr", "%s, %s, #1" % (t, d)), ("and", "%s, %s, #0x55555555" % (t, t)),
        ("sub", "%s, %s, %s" % (d, d, t)),
        ("and", "%s, %s, #0x33333333" % (t, d)), ("lsr", "%s, %s, #2" % (d, d)),
        ("and", "%s, %s, #0x33333333" % (d, d)), ("add", "%s, %s, %s" % (d, d, t)),
        ("add", "%s, %s, %s, lsr #4" % (d, d, d)), ("and", "%s, %s, #0x0f0f0f0f" % (d, d)),
        ("add", "%s, %s, %s, lsl #8" % (d, d, d)), ("add", "%s, %s, %s, lsl #16" % (d, d, d)),
        ("lsr", "%s, %s, #24" % (d, d))]


def expand_rbit(d, m):
    # swap neighbouring bits, pairs, nibbles, bytes, then the halves
    def body(t):
        seq, src = [], m
        for k, mask in ((1, 0x55555555), (2, 0x33333333), (4, 0x0F0F0F0F), (8, 0x00FF00FF)):
            seq += [("lsr", "%s, %s, #%d" % (t, src, k)), ("and", "%s, %s, #0x%08x" % (t, t, mask)),
                    ("and", "%s, %s, #0x%08x" % (d, src, mask)),
                    ("orr", "%s, %s, %s, lsl #%d" % (d, t, d, k))]
            src = d
        return seq + [("ror", "%s, %s, #16" % (d, d))]
    return body


def extract(shift, d, n, lsb, width):
    if lsb + width == 32:
        return [(shift, "%s, %s, #%d" % (d, n, lsb))] if lsb else [("mov", "%s, %s" % (d, n))]
    return [("lsl", "%s, %s, #%d" % (d, n, 32 - lsb - width)),
            (shift, "%s, %s, #%d" % (d, d, 32 - width))]


def expand_other(base, operands, where):
    """The replacement of one CLZ, REV*, UBFX, SBFX, BFC or BFI, as (mnemonic, operands)."""
    if base in ("clz", "rbit", "rev", "rev16", "revsh"):
        (rd, rm), _ = regs_and_imms(operands, 2, 0, where)
        d, m = reg_name(rd), reg_name(rm)
        if base == "clz":
            body = expand_clz(d, m)
        elif base == "rbit":
            body = expand_rbit(d, m)
        elif base == "rev":
            body = lambda t: [("eor", "%s, %s, %s, ror #16" % (t, m, m)),
                              ("bic", "%s, %s, #0xff0000" % (t, t)),
                              ("ror", "%s, %s, #8" % (d, m)),
                              ("eor", "%s, %s, %s, lsr #8" % (d, d, t))]
        elif base == "rev16":
            body = lambda t: [("lsr", "%s, %s, #8" % (t, m)),
                              ("and", "%s, %s, #0x00ff00ff" % (t, t)),
                              ("lsl", "%s, %s, #8" % (d, m)),
                              ("and", "%s, %s, #0xff00ff00" % (d, d)),
                              ("orr", "%s, %s, %s" % (d, d, t))]
        else:
            body = lambda t: [("lsl", "%s, %s, #24" % (t, m)),
                              ("asr", "%s, %s, #16" % (t, t)),
                              ("lsr", "%s, %s, #8" % (d, m)),
                              ("and", "%s, %s, #0xff" % (d, d)),
                              ("orr", "%s, %s, %s" % (d, d, t))]
        return with_scratch({rd, rm}, body)
    if base in ("ubfx", "sbfx"):
        (rd, rn), (lsb, width) = regs_and_imms(operands, 2, 2, where)
        if not (0 <= lsb < 32 and 1 <= width <= 32 - lsb):
            raise RewriteError("%s: bad bit field in %r" % (where, operands))
        return extract("lsr" if base == "ubfx" else "asr", reg_name(rd), reg_name(rn), lsb, width)
    if base == "bfc":
        (rd,), (lsb, width) = regs_and_imms(operands, 1, 2, where)
        if not (0 <= lsb < 32 and 1 <= width <= 32 - lsb):
            raise RewriteError("%s: bad bit field in %r" % (where, operands))
        return clear_bits(reg_name(rd), lsb, width)
    (rd, rn), (lsb, width) = regs_and_imms(operands, 2, 2, where)
    if not (0 <= lsb < 32 and 1 <= width <= 32 - lsb):
        raise RewriteError("%s: bad bit field in %r" % (where, operands))
    d, n = reg_name(rd), reg_name(rn)
    if width == 32:
        return [("mov", "%s, %s" % (d, n))]
    return with_scratch({rd, rn}, lambda t: (
        [("lsl", "%s, %s, #%d" % (t, n, 32 - width))]
        + ([("lsr", "%s, %s, #%d" % (t, t, 32 - width - lsb))] if 32 - width - lsb else [])
        + clear_bits(d, lsb, width) + [("orr", "%s, %s, %s" % (d, d, t))]))


def expand(mnem, operands, cond, where):
    """The replacement of one instruction, or None when it is left as it is. Every instruction
    of a replacement carries cond."""
    sm = SPECIAL_RE.match(mnem)
    if not sm:
        return None
    base = sm.group("base")
    if base in ("ldrd", "strd"):
        seq = expand_dual(base[:3], operands, where)
    else:
        seq = expand_other(base, operands, where)
    return [(m + (cond or ""), o) for m, o in seq]


def it_line(indent, conds):
    base = conds[0]
    mask = "".join("t" if c == base else "e" for c in conds[1:])
    return "%sit%s\t%s\n" % (indent, mask, base)


def flush_it(block, out, where):
    """block: (indent, conds of its instructions, [(line, code or None)])."""
    indent, conds, lines = block
    if not any(code and SPECIAL_RE.match(code[1]) for _, code in lines):
        out.extend(line for line, _ in lines)
        return
    items = []          # (cond, text); cond None for labels and directives, kept in place
    ci = 0
    for line, code in lines[1:]:
        if code is None:
            items.append((None, line))
            continue
        cond = conds[ci]
        ci += 1
        ind, mnem, ops, comment = code
        seq = expand(mnem, ops, cond, where)
        if seq is None:
            items.append((cond, line))
        else:
            items.extend((cond, "%s%s\t%s\n" % (ind, m2, o2)) for m2, o2 in seq)
    conds_left = [c for c, _ in items if c is not None]
    done = 0
    for cond, text in items:
        if cond is not None and done % 4 == 0:
            out.append(it_line(indent, conds_left[done:done + 4]))
        if cond is not None:
            done += 1
        out.append(text)


def code_mode(line, thumb):
    """Whether code after this line is Thumb code, given whether it was before it."""
    stripped = line.strip()
    if re.match(r"^\.(thumb\b|code\s+16\b)", stripped):
        return True
    if re.match(r"^\.(arm\b|code\s+32\b)", stripped):
        return False
    return thumb


CB_RE = re.compile(r"^cb(?P<nz>n?)z$")


def relax_cbz(lines):
    """CBZ and CBNZ reach 126 bytes forward only, and the sequences above make code longer:
    each becomes the inverse test hopping over a branch of full range (flags untouched)."""
    out = []
    thumb = False
    count = 0
    for line in lines:
        thumb = code_mode(line, thumb)
        code = split_code(line) if thumb else None
        m = CB_RE.match(code[1]) if code else None
        if not m:
            out.append(line)
            continue
        reg, sep, target = code[2].partition(",")
        if not sep:
            raise RewriteError("cannot parse %s operands %r" % (code[1], code[2]))
        count += 1
        hop = ".Lt2split_cb%d" % count
        out.append("%s%s\t%s, %s\n" % (code[0], "cbz" if m.group("nz") else "cbnz", reg.strip(),
                                        hop))
        out.append("%sb\t%s%s\n" % (code[0], target.strip(), "\t" + code[3] if code[3] else ""))
        out.append("%s:\n" % hop)
    return out


def rewrite(lines, name):
    out = []
    thumb = False
    block = None        # an IT block being collected
    pending = 0
    for lineno, line in enumerate(lines, 1):
        where = "%s:%d" % (name, lineno)
        thumb = code_mode(line, thumb)
        code = split_code(line) if thumb else None
        if block is not None:
            block[2].append((line, code))
            if code is not None:
                pending -= 1
                if pending == 0:
                    flush_it(block, out, where)
                    block = None
            continue
        if code is None:
            out.append(line)
            continue
        itm = IT_RE.match(code[1])
        if itm:
            cond = code[2].strip().lower()
            cond = ALIASES.get(cond, cond)
            if cond not in INVERSE:
                out.append(line)
                continue
            conds = [cond] + [cond if c == "t" else INVERSE[cond] for c in itm.group("mask")]
            block = (code[0], conds, [(line, code)])
            pending = len(conds)
            continue
        sm = SPECIAL_RE.match(code[1])
        if sm:
            if sm.group("cond") not in (None, "al"):
                raise RewriteError("%s: conditional %s outside an IT block" % (where, code[1]))
            for m2, o2 in expand(code[1], code[2], None, where):
                out.append("%s%s\t%s%s\n" % (code[0], m2, o2, "\t" + code[3] if code[3] else ""))
            continue
        out.append(line)
    if block is not None:
        raise RewriteError("%s: IT block not closed at end of file" % name)
    return relax_cbz(out) if out != lines else out


def rewrite_file(path, tmpdir):
    with open(path) as f:
        lines = f.readlines()
    new = rewrite(lines, path)
    fd, dst = tempfile.mkstemp(suffix=".s", dir=tmpdir)
    with os.fdopen(fd, "w") as f:
        f.writelines(new)
    return dst


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: thumb2_split_dual.py COMMAND [ARG...] (a gcc -wrapper)\n")
        return 2
    cmd = argv[1:]
    tool = os.path.basename(cmd[0])
    if not (tool == "as" or tool.endswith("-as")):
        os.execvp(cmd[0], cmd)
    with tempfile.TemporaryDirectory(prefix="t2split") as tmpdir:
        args = [cmd[0]]
        seen_input = False
        i = 1
        while i < len(cmd):
            a = cmd[i]
            if a in ("-o", "-I", "--defsym") and i + 1 < len(cmd):
                args += [a, cmd[i + 1]]
                i += 2
                continue
            if a == "-":
                i += 1
                continue
            if not a.startswith("-") and (a.endswith(".s") or a.endswith(".S")):
                args.append(rewrite_file(a, tmpdir))
                seen_input = True
            else:
                args.append(a)
            i += 1
        if not seen_input:
            src = os.path.join(tmpdir, "stdin.s")
            with open(src, "w") as f:
                f.write(sys.stdin.read())
            args.append(rewrite_file(src, tmpdir))
        return subprocess.call(args)


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except RewriteError as e:
        sys.stderr.write("thumb2_split_dual: %s\n" % e)
        sys.exit(1)

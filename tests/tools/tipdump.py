#!/usr/bin/env python3
"""Reads a kestrel time-interval profile (.tip) and prints it as canonical text.

Every part of the file is parsed and every offset, length and count is
checked against the layout; any mismatch is an error (exit status 1).
The creation time in the header and asctime texts inside strings are
masked, so the output of two runs of the same program compares equal.

usage: tipdump.py FILE...   (several files: each dump follows a line "== NAME")
"""

import os
import re
import struct
import sys

HEADER_SIZE = 48
DIRECTORY_SIZE = 28
INFO_SIZE = 76
VIEW_SIZE = 16
SELECT_SIZE = 12
COLOR_MAP_SIZE = 16
LEGEND_SIZE = 8
SYMBOL_SIZE = 20
SECTION_SIZE = 16
END_MARK = b"\xff\xff\xff\xff"
INDEX_STEP = 10
INDEX_GROWTH = 1000
MAX_REPEAT = 255

ASCTIME = re.compile(r"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}")


class TipError(Exception):
    pass


def check(cond, what):
    if not cond:
        raise TipError(what)


class Reader:
    def __init__(self, data):
        self.data = data

    def u32(self, off, what):
        check(0 <= off and off + 4 <= len(self.data), "%s: offset %d past the end of the file (%d bytes)" % (what, off, len(self.data)))
        return struct.unpack_from(">I", self.data, off)[0]

    def u16(self, off, what):
        check(0 <= off and off + 2 <= len(self.data), "%s: offset %d past the end of the file (%d bytes)" % (what, off, len(self.data)))
        return struct.unpack_from(">H", self.data, off)[0]

    def words(self, off, count, what):
        return [self.u32(off + 4 * i, "%s[%d]" % (what, i)) for i in range(count)]


class StringTable:
    def __init__(self, data, off, length):
        check(length >= 1, "string table is empty (byte 0 must be the empty string)")
        check(off + length <= len(data), "string table (%d + %d) runs past the end of the file" % (off, length))
        self.blob = data[off:off + length]
        check(self.blob[0] == 0, "string table byte 0 is %#x, not the empty string" % self.blob[0])
        check(self.blob[-1] == 0, "string table does not end with a terminator")

    def all(self):
        """(offset, text) of every string after the empty one, in table order."""
        out, off = [], 1
        while off < len(self.blob):
            end = self.blob.index(0, off)
            out.append((off, self.blob[off:end].decode("latin-1")))
            off = end + 1
        return out

    def get(self, off, what):
        if off == 0:
            return None
        check(off < len(self.blob), "%s: string offset %d outside the string table (%d bytes)" % (what, off, len(self.blob)))
        end = self.blob.index(0, off)
        return self.blob[off:end].decode("latin-1")


def quote(s):
    if s is None:
        return "-"
    s = ASCTIME.sub("<time>", s)
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def decode_records(data, start, length, shift):
    """Returns (intervals, interval_starts); each interval is a list of
    (form, block, bits, repeat).  Checks that the encoding is the canonical
    one: long form first and for distances outside 1..63, short form
    otherwise, and consecutive blocks with equal bits folded into a repeat."""
    end = start + length
    check(end <= len(data), "record data (%d + %d) runs past the end of the file" % (start, length))
    intervals, starts = [], []
    pos = start
    while pos < end:
        starts.append(pos - start)
        records = []
        last_block = None
        last_bits = None
        last_repeat = None
        while True:
            check(pos < end, "interval %d at data offset %d has no end marker" % (len(intervals), starts[-1]))
            if data[pos:pos + 4] == END_MARK:
                pos += 4
                break
            first = data[pos]
            where = "interval %d, record at data offset %d" % (len(intervals), pos - start)
            if first & 0x80:
                d = first & 0x3F
                check(last_block is not None, where + ": short record without a previous block")
                check(d >= 1, where + ": short record with distance 0")
                check(pos + 2 <= end, where + ": truncated")
                block = last_block + d
                bits = data[pos + 1]
                form = "short"
                size = 2
            else:
                check(pos + 5 <= end, where + ": truncated")
                block = ((first & 0x3F) << 24) | (data[pos + 1] << 16) | (data[pos + 2] << 8) | data[pos + 3]
                bits = data[pos + 4]
                form = "long"
                size = 5
                if last_block is not None:
                    d = block - last_block
                    check(not (1 <= d <= 63), where + ": long record for distance %d" % d)
            repeat = 0
            if first & 0x40:
                check(pos + size + 1 <= end, where + ": truncated repeat count")
                repeat = data[pos + size]
                check(repeat >= 1, where + ": repeat count 0")
                size += 1
            if last_block is not None:
                check(block > last_block, where + ": block %#x not above the previous %#x" % (block, last_block))
                if bits == last_bits and block == last_block + 1:
                    check(last_repeat == MAX_REPEAT, where + ": block %#x should extend the previous record's repeat" % block)
            records.append((form, block, bits, repeat))
            last_block = block + repeat
            last_bits = bits
            last_repeat = repeat
            pos += size
        intervals.append(records)
    check(pos == end, "record data overruns its length")
    return intervals, starts


def dump(data):
    r = Reader(data)
    out = []
    check(len(data) >= HEADER_SIZE, "file of %d bytes is shorter than the header" % len(data))
    check(data[0:8] == b"BLOKVIEW", "bad magic %r" % data[0:8])
    h = r.words(8, 10, "header")
    version, _created, one, dir_off, str_off, str_len, sym_off, nsyms, sec_off, nsecs = h
    check(version == 3, "version %d, expected 3" % version)
    check(one == 1, "header word 16 is %d, expected 1" % one)

    # directory
    d = r.words(dir_off, 7, "directory")
    check(d[0:3] == [0, 0, 0], "directory reserved words %s" % d[0:3])
    check(d[3] == HEADER_SIZE, "record data offset %d, expected %d" % (d[3], HEADER_SIZE))
    data_bytes = d[4]
    check(d[5] == dir_off + DIRECTORY_SIZE, "information block offset %d, expected %d" % (d[5], dir_off + DIRECTORY_SIZE))
    check(d[6] == INFO_SIZE, "information block length %d, expected %d" % (d[6], INFO_SIZE))

    # information block
    ib = dir_off + DIRECTORY_SIZE
    kind = r.u16(ib, "kind")
    check(r.u16(ib + 2, "info+2") == 0, "information block word at 2 is not 0")
    w = r.words(ib + 4, 18, "information block")
    (src_name, timestamp, block_size, min_block, max_block, interval_length, zero28, total_time,
     one36, zero40, interference, num_views, view_off, index_step, index_off, index_cap, trace_text, sim_text) = w
    check(kind in (1, 2), "kind %d, expected 1 or 2" % kind)
    check(zero28 == 0 and zero40 == 0 and one36 == 1, "information block fixed words 28/36/40 are %d/%d/%d" % (zero28, one36, zero40))
    check(block_size != 0 and block_size & (block_size - 1) == 0, "block size %d is not a power of two" % block_size)
    shift = block_size.bit_length() - 1
    check(index_step == INDEX_STEP, "index step %d, expected %d" % (index_step, INDEX_STEP))
    check(index_off == HEADER_SIZE + data_bytes, "index offset %d, expected %d" % (index_off, HEADER_SIZE + data_bytes))
    check(index_cap >= INDEX_GROWTH and index_cap % INDEX_GROWTH == 0, "index capacity %d is not a multiple of %d" % (index_cap, INDEX_GROWTH))
    check(dir_off == index_off + 4 * index_cap, "directory offset %d, expected %d" % (dir_off, index_off + 4 * index_cap))
    check(view_off == dir_off + DIRECTORY_SIZE + INFO_SIZE, "view table offset %d, expected %d" % (view_off, dir_off + DIRECTORY_SIZE + INFO_SIZE))
    check(num_views >= 1, "no views")

    strings = StringTable(data, str_off, str_len)
    check(str_off + str_len == len(data), "string table ends at %d, file at %d" % (str_off + str_len, len(data)))

    # records and index
    intervals, starts = decode_records(data, HEADER_SIZE, data_bytes, shift)
    index = r.words(index_off, index_cap, "index")
    count = 0
    while count < index_cap and index[count] != 0:
        count += 1
    check(all(v == 0 for v in index[count:]), "index has non-zero entries after its first zero")
    expected = [HEADER_SIZE] + [HEADER_SIZE + starts[10 * k - 1] for k in range(1, len(intervals) // INDEX_STEP + 1)]
    check(index[:count] == expected, "index entries %s, expected %s" % (index[:count], expected))
    check(total_time == (len(intervals) * interval_length) & 0xFFFFFFFF,
          "total time %d for %d intervals of %d" % (total_time, len(intervals), interval_length))
    blocks = [edge for recs in intervals for (_f, b, _e, n) in recs for edge in (b, b + n)]
    if data_bytes == 0:
        want_min, want_max = 0, 0x100000 >> shift
    elif blocks:
        want_min, want_max = min(blocks), max(blocks)
    else:
        want_min, want_max = 0xFFFFFFFF, 0
    check((min_block, max_block) == (want_min, want_max),
          "min/max block %#x/%#x, expected %#x/%#x" % (min_block, max_block, want_min, want_max))

    out.append("magic BLOKVIEW version 3 created <masked>")
    out.append("kind %d" % kind)
    out.append("src_file_name %s" % quote(strings.get(src_name, "src_file_name")))
    out.append("timestamp %d" % timestamp)
    out.append("block_size %d" % block_size)
    out.append("min_block %#x max_block %#x" % (min_block, max_block))
    out.append("interval_length %d total_time %d" % (interval_length, total_time))
    out.append("interference_size %d" % interference)
    out.append("trace_text %s" % quote(strings.get(trace_text, "trace_text")))
    out.append("sim_text %s" % quote(strings.get(sim_text, "sim_text")))
    out.append("data_bytes %d index_capacity %d index_entries %d" % (data_bytes, index_cap, count))

    # description tables
    views = []
    for v in range(num_views):
        at = view_off + VIEW_SIZE * v
        views.append((r.u16(at, "view %d" % v), r.u16(at + 2, "view %d" % v)) + tuple(r.words(at + 4, 3, "view %d" % v)))
    select_off = view_off + VIEW_SIZE * num_views
    n_selects = sum(v[1] for v in views)
    cmap_off = select_off + SELECT_SIZE * n_selects
    n_cmaps = sum(v[3] for v in views)
    cmaps = [r.words(cmap_off + COLOR_MAP_SIZE * i, 4, "color map %d" % i) for i in range(n_cmaps)]
    legend_off = cmap_off + COLOR_MAP_SIZE * n_cmaps
    n_legends = sum(c[2] for c in cmaps)
    map_off = legend_off + LEGEND_SIZE * n_legends

    next_select, next_cmap, next_legend, next_map = select_off, cmap_off, legend_off, map_off
    ci = 0
    for vi, (num_bits, num_sel, first_sel, num_cm, first_cm) in enumerate(views):
        check(num_bits <= 16, "view %d: %d event bits" % (vi, num_bits))
        out.append("view %d num_bits %d num_selects %d num_color_maps %d" % (vi, num_bits, num_sel, num_cm))
        if num_sel:
            check(first_sel == next_select, "view %d: first select at %d, expected %d" % (vi, first_sel, next_select))
        for s in range(num_sel):
            name, mask, on = r.words(next_select + SELECT_SIZE * s, 3, "view %d select %d" % (vi, s))
            out.append("  select %d name %s mask %#x default_on %d" % (s, quote(strings.get(name, "select name")), mask, on))
        next_select += SELECT_SIZE * num_sel
        if num_cm:
            check(first_cm == next_cmap, "view %d: first color map at %d, expected %d" % (vi, first_cm, next_cmap))
        for c in range(num_cm):
            name, mp, nleg, first_leg = cmaps[ci]
            ci += 1
            out.append("  color_map %d name %s num_legend_entries %d" % (c, quote(strings.get(name, "color map name")), nleg))
            if nleg:
                check(first_leg == next_legend, "view %d color map %d: first legend at %d, expected %d" % (vi, c, first_leg, next_legend))
            for j in range(nleg):
                text, color = r.words(next_legend + LEGEND_SIZE * j, 2, "legend")
                out.append("    legend %d color %#08x text %s" % (j, color, quote(strings.get(text, "legend text"))))
            next_legend += LEGEND_SIZE * nleg
            check(mp == next_map, "view %d color map %d: map at %d, expected %d" % (vi, c, mp, next_map))
            colors = r.words(mp, 1 << num_bits, "map")
            for i in range(0, len(colors), 8):
                out.append("    map[%d..%d] %s" % (i, min(i + 8, len(colors)) - 1, " ".join("%08x" % x for x in colors[i:i + 8])))
            next_map += 4 << num_bits
        next_cmap += COLOR_MAP_SIZE * num_cm

    # symbols and sections
    tables_off = next_map
    if nsyms or sym_off:
        check(sym_off == tables_off, "symbol table at %d, expected %d" % (sym_off, tables_off))
    for i in range(nsyms):
        name, addr, size, sec, is_func = r.words(sym_off + SYMBOL_SIZE * i, 5, "symbol %d" % i)
        sec_s = struct.unpack(">i", struct.pack(">I", sec))[0]
        out.append("symbol %d name %s address %08x size %d section %d function %d" % (i, quote(strings.get(name, "symbol name")), addr, size, sec_s, is_func))
    secs_at = tables_off + SYMBOL_SIZE * nsyms
    if nsecs or sec_off:
        check(sec_off == secs_at, "section table at %d, expected %d" % (sec_off, secs_at))
    for i in range(nsecs):
        name, addr, size, is_text = r.words(sec_off + SECTION_SIZE * i, 4, "section %d" % i)
        out.append("section %d name %s address %08x size %d text %d" % (i, quote(strings.get(name, "section name")), addr, size, is_text))
    check(str_off == secs_at + SECTION_SIZE * nsecs, "string table at %d, expected %d" % (str_off, secs_at + SECTION_SIZE * nsecs))

    # the table in append order: it shows the order in which the strings were set
    out.append("strings %d bytes" % str_len)
    for off, text in strings.all():
        out.append("  @%d %s" % (off, quote(text)))

    for k, recs in enumerate(intervals):
        out.append("interval %d" % k)
        for form, block, bits, repeat in recs:
            line = "  %s block %#x bits %#04x" % (form, block, bits)
            if repeat:
                line += " repeat %d" % repeat
            out.append(line)
    return "\n".join(out) + "\n"


def main(argv):
    paths = argv[1:]
    if not paths:
        sys.stderr.write("usage: tipdump.py FILE...\n")
        return 2
    status = 0
    for path in paths:
        try:
            with open(path, "rb") as f:
                text = dump(f.read())
        except (OSError, TipError) as e:
            sys.stderr.write("tipdump: %s: %s\n" % (path, e))
            status = 1
            continue
        if len(paths) > 1:
            sys.stdout.write("== %s\n" % os.path.basename(path))
        sys.stdout.write(text)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))

/*
 * Writes DWARF sections byte by byte into vectors, so that tests can feed readers exact input,
 * including odd values. Entries are appended in call order and nothing is checked, so the caller
 * must keep the sequence valid. Length fields are first written as zero and overwritten once the
 * end is known. For units this means pairing begin_unit with end_unit, as only one start is
 * remembered; frame entries are closed within the call that makes them. LineBuilder borrows the
 * number and ULEB128 encoders of DwarfBuilder.
 */
#ifndef TEST_DW_BUILDER_H
#define TEST_DW_BUILDER_H

// Builds .debug_abbrev and .debug_info bytes for reader tests: declarations, entries by
// form, and unit headers whose length is patched when the unit is closed.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Messages as one line each, without the report prefix.
inline std::string flat(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The prefix is dropped only at the start of a line. Adding 2 here plus the loop's own
        // increment skips its three characters.
        if (s.compare(i, 3, ">> ") == 0 && (i == 0 || s[i - 1] == '\n')) {
            i += 2;
            continue;
        }
        // A line that begins with spaces continues the one before: "a\n   b" becomes "a b", while
        // other newlines stay.
        if (s[i] == '\n' && i + 1 < s.size() && s[i + 1] == ' ') {
            while (i + 1 < s.size() && s[i + 1] == ' ') ++i;
            out += ' ';
            continue;
        }
        out += s[i];
    }
    return out;
}

class DwarfBuilder {
public:
    explicit DwarfBuilder(bool big = false) : big_(big) {}
    std::vector<uint8_t> abbrev, info;

    static void uleb(std::vector<uint8_t> &v, uint64_t x) {
        // Low seven bits go first, with the top bit set while more follow: 300 gives 0xac 0x02.
        // Testing at the end lets 0 still write one byte.
        do {
            uint8_t b = x & 0x7f;
            x >>= 7;
            v.push_back(b | (x ? 0x80 : 0));
        } while (x);
    }
    void num(std::vector<uint8_t> &v, uint64_t x, int n) {
        // Big-endian order starts from the highest byte: for n = 4 the shifts are 24, 16, 8, 0.
        for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * (big_ ? n - 1 - i : i))));
    }
    // One declaration: code, tag, children flag, (attribute, form) pairs.
    void decl(uint64_t code, uint32_t tag, bool kids, std::vector<std::pair<uint32_t, uint32_t>> pairs) {
        uleb(abbrev, code);
        uleb(abbrev, tag);
        abbrev.push_back(kids ? 1 : 0);
        for (auto &p : pairs) {
            uleb(abbrev, p.first);
            uleb(abbrev, p.second);
        }
        // A zero attribute and a zero form end the list of pairs.
        abbrev.push_back(0);
        abbrev.push_back(0);
    }
    // A declaration code of 0 ends the table.
    void end_table() { abbrev.push_back(0); }

    void begin_unit(uint16_t version = 2, uint32_t abbrev_off = 0, uint8_t addr_size = 4) {
        unit_start_ = info.size();
        // Placeholder for the unit length, filled in by end_unit.
        num(info, 0, 4);
        num(info, version, 2);
        num(info, abbrev_off, 4);
        info.push_back(addr_size);
    }
    void end_unit() {
        // The length leaves out its own 4 bytes, so a unit with only its header has length 7.
        uint32_t len = static_cast<uint32_t>(info.size() - unit_start_ - 4);
        // num can only append, so the bytes are made in a temporary and copied over the
        // placeholder.
        std::vector<uint8_t> l;
        num(l, len, 4);
        std::copy(l.begin(), l.end(), info.begin() + static_cast<long>(unit_start_));
    }
    void code(uint64_t c) { uleb(info, c); }
    void d1(uint8_t x) { info.push_back(x); }
    void d2(uint16_t x) { num(info, x, 2); }
    void d4(uint32_t x) { num(info, x, 4); }
    void d8(uint64_t x) { num(info, x, 8); }
    void str(const std::string &s) {
        info.insert(info.end(), s.begin(), s.end());
        info.push_back(0);
    }
    void block1(std::vector<uint8_t> b) {
        // The length is a single byte, so a block may hold at most 255 bytes.
        info.push_back(static_cast<uint8_t>(b.size()));
        info.insert(info.end(), b.begin(), b.end());
    }
    // An entry code of 0 closes a list of children.
    void null() { info.push_back(0); }

private:
    bool big_;
    size_t unit_start_ = 0;
};

// Builds .debug_line units: a header from the fields given, then the program bytes.
class LineBuilder {
public:
    explicit LineBuilder(bool big = false) : b_(big) {}
    std::vector<uint8_t> out;
    struct Header {
        uint16_t version = 2;
        uint8_t min_inst = 4, default_is_stmt = 1;
        int8_t line_base = -5;
        uint8_t line_range = 14, opcode_base = 13;
        // Operand counts of standard opcodes 1 to 12, matching an opcode_base of 13.
        std::vector<uint8_t> lengths = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
        std::vector<std::string> dirs;
        std::vector<std::string> files = {"a.c"};
    };
    // Opens a unit; the program follows with the opcode helpers, end_unit patches the lengths.
    void begin_unit(const Header &h) {
        start_ = out.size();
        b_.num(out, 0, 4);
        b_.num(out, h.version, 2);
        size_t pl = out.size();
        b_.num(out, 0, 4);
        out.push_back(h.min_inst);
        // From version 4 the header also has the maximum number of operations per instruction.
        if (h.version >= 4) out.push_back(1);
        out.push_back(h.default_is_stmt);
        out.push_back(static_cast<uint8_t>(h.line_base));
        out.push_back(h.line_range);
        out.push_back(h.opcode_base);
        // Writes opcode_base - 1 counts whatever the size of lengths: extra counts are dropped and
        // absent ones become 0. An opcode_base of 10 writes the first nine.
        for (size_t i = 1; i < h.opcode_base; ++i)
            out.push_back(i - 1 < h.lengths.size() ? h.lengths[i - 1] : 0);
        for (auto &d : h.dirs) cstr(d);
        out.push_back(0);
        for (auto &f : h.files) {
            cstr(f);
            // Directory index, modification time and file length, each a one-byte ULEB128 zero.
            out.insert(out.end(), {0, 0, 0});
        }
        out.push_back(0);
        // The header length runs from just after its own field to the end of the file table, where
        // the program starts.
        patch(pl, static_cast<uint32_t>(out.size() - pl - 4));
    }
    void end_unit() { patch(start_, static_cast<uint32_t>(out.size() - start_ - 4)); }
    void op(std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
    void uleb(uint64_t x) { DwarfBuilder::uleb(out, x); }
    void sleb(int64_t x) {
        bool more = true;
        while (more) {
            uint8_t byte = x & 0x7f;
            x >>= 7;
            // Stops once the rest is pure sign extension and bit 0x40 of this byte agrees with the
            // sign. So -2 is the one byte 0x7e, but 64 needs 0xc0 0x00, since 0x40 alone would
            // read as -64.
            more = !((x == 0 && !(byte & 0x40)) || (x == -1 && (byte & 0x40)));
            out.push_back(byte | (more ? 0x80 : 0));
        }
    }
    void set_address(uint32_t a) {
        // Extended opcode 2 with length 5: the opcode byte and a 4-byte address.
        op({0, 5, 2});
        b_.num(out, a, 4);
    }
    void end_sequence() { op({0, 1, 1}); }
    void define_file(const std::string &name) {
        std::vector<uint8_t> body = {3};
        body.insert(body.end(), name.begin(), name.end());
        // The first zero ends the name and the other three are its directory, time and length. For
        // "a.c" the body is 8 bytes.
        body.insert(body.end(), {0, 0, 0, 0});
        out.push_back(0);
        uleb(body.size());
        out.insert(out.end(), body.begin(), body.end());
    }
    void cstr(const std::string &s) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    void num(uint64_t x, int n) { b_.num(out, x, n); }
    void patch(size_t at, uint32_t v) {
        std::vector<uint8_t> l;
        b_.num(l, v, 4);
        std::copy(l.begin(), l.end(), out.begin() + static_cast<long>(at));
    }

private:
    DwarfBuilder b_;
    size_t start_ = 0;
};

// Builds .debug_frame entries: CIEs and FDEs whose lengths are patched when closed.
class FrameBuilder {
public:
    std::vector<uint8_t> out;
    // A CIE as gcc writes it for this target: version 1, code factor 2, data factor -4, RA 14.
    uint32_t cie(std::initializer_list<uint8_t> instrs = {0x0c, 13, 0}, uint8_t version = 1) {
        uint32_t at = open();
        // This value in the CIE id field tells a CIE from an FDE, which has its CIE's offset
        // there.
        num(0xffffffffu);
        out.push_back(version);
        out.push_back(0);
        // Version 4 adds an address size of 4 and a segment selector size of 0.
        if (version >= 4) out.insert(out.end(), {4, 0});
        out.insert(out.end(), {2, 0x7c, 14});
        out.insert(out.end(), instrs);
        close(at);
        return at;
    }
    uint32_t fde(uint32_t cie_at, uint32_t loc, uint32_t range, std::initializer_list<uint8_t> instrs) {
        uint32_t at = open();
        // cie_at is the offset that cie() returned.
        num(cie_at);
        num(loc);
        num(range);
        out.insert(out.end(), instrs);
        close(at);
        return at;
    }
    void num(uint32_t v) {
        // Frame data is little-endian here, with no option for the other order.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

private:
    uint32_t open() {
        uint32_t at = static_cast<uint32_t>(out.size());
        num(0);
        return at;
    }
    void close(uint32_t at) {
        uint32_t len = static_cast<uint32_t>(out.size() - at - 4);
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(len >> (8 * i));
    }
};

#endif

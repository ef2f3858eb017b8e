// Writers of .debug_line, .debug_frame and .debug_abbrev: exact bytes of the compact
// encodings, their relocations, and what the readers make of the bytes again.

#include "coff_fil.h"
#include "coff_format.h"
#include "coff_scn.h"
#include "dw_frame.h"
#include "dw_info.h"
#include "dw_line.h"
#include "test_dw_builder.h"
#include "user_msg.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the section's octets so that tests can compare them with a literal list. A section with
// no raw data gives an empty vector, so nothing is read through a null pointer.
Bytes contents(COFF_SECTION *s) {
    const uint8_t *p = s->raw_data();
    return p ? Bytes(p, p + s->size_in_octets()) : Bytes();
}

// (type, address, value) of every relocation of a section, in list order.
std::vector<std::tuple<int, int32_t, uint32_t>> relocs(COFF_SECTION *s) {
    std::vector<std::tuple<int, int32_t, uint32_t>> out;
    EACH_OBJECT_IN_SLIST(s->reloc_list(), r, COFF_RELOC *)
    out.emplace_back(r->rtype(), r->vaddr(), r->value());
    return out;
}

// A file with .text at 0 and an output section the writers fill.
struct Out {
    // Must stay declared before the section pointers: members are initialised in declaration
    // order, and those pointers come from cf.new_section.
    COFF_FILE cf;
    // Two separate sections carry the same name: input bytes go to in and the writer fills out, so
    // the result never overlays its source.
    COFF_SECTION *text, *in, *out;
    explicit Out(const char *name)
        : text(cf.new_section(".text")), in(cf.new_section(name)), out(cf.new_section(name)) {
        // Gives .text the range 0 to 0xfff. Addresses such as 0x100 then fall inside a section,
        // while 0x5000 in the frame tests falls in none.
        Bytes zeros(0x1000);
        text->write(zeros.data(), zeros.size());
    }
};

// ---- lines ----

struct Row {
    uint32_t addr, line, file = 1, column = 0;
};

// A gcc-shaped unit (opcode base 13, granule 4) with one sequence of the rows, built from
// explicit advances so that the input says nothing about the writer's choices.
Bytes gcc_unit(const std::vector<Row> &rows, uint32_t end, std::vector<std::string> files = {"a.c", "b.c"}) {
    LineBuilder b;
    LineBuilder::Header h;
    h.files = files;
    b.begin_unit(h);
    // Without rows there is no first address, so the sequence starts at its own end and the later
    // advance is skipped.
    b.set_address(rows.empty() ? end : rows[0].addr);
    uint32_t addr = rows.empty() ? end : rows[0].addr, line = 1, file = 1, col = 0;
    for (const Row &r : rows) {
        if (r.file != file) b.op({4}), b.uleb(r.file), file = r.file;
        if (r.column != col) b.op({5}), b.uleb(r.column), col = r.column;
        // The subtraction is unsigned and wraps when the line goes back. The cast restores the
        // sign: 5 after 10 becomes -5, which is the single SLEB byte 0x7b.
        if (r.line != line) b.op({3}), b.sleb(static_cast<int32_t>(r.line - line)), line = r.line;
        // advance_pc counts granules of 4 bytes, so rows must lie a multiple of 4 apart and must
        // not go down in address.
        if (r.addr != addr) b.op({2}), b.uleb((r.addr - addr) / 4), addr = r.addr;
        b.op({1});
    }
    // Moves to the end address without emitting a row, since end_sequence takes its address from
    // the current state.
    if (end != addr) b.op({2}), b.uleb((end - addr) / 4);
    b.end_sequence();
    b.end_unit();
    return b.out;
}

// Fixture for one pass: read puts the bytes into the input section and parses them, and write
// emits the parsed units to the output section. Relocations that belong to the input have to be
// attached before read is called.
struct Lines : Out {
    DEBUG_LINE dl{&cf};
    Lines() : Out(".debug_line") {}
    void read(const Bytes &bytes) {
        in->write(bytes.data(), bytes.size());
        dl.read(in);
    }
    Bytes write(bool reloc = false) {
        dl.write(out, reloc);
        return contents(out);
    }
    // The program of the first unit written: the bytes after its header.
    static Bytes program(const Bytes &unit) {
        // The header length at offset 6 counts from offset 10, just behind itself, so the program
        // starts at 10 plus that value. The unit length at offset 0 excludes its own 4 bytes,
        // hence the end at 4 plus the total.
        uint32_t prologue = unit[6] | unit[7] << 8 | unit[8] << 16 | unit[9] << 24;
        uint32_t total = unit[0] | unit[1] << 8 | unit[2] << 16 | unit[3] << 24;
        return Bytes(unit.begin() + 10 + prologue, unit.begin() + 4 + total);
    }
};

struct LineCase {
    const char *what;
    std::vector<Row> rows;
    uint32_t end;
    Bytes rows_bytes; // between set_address and end_sequence
};

TEST(DwWriteLines, RowEncodings) {
    const LineCase cases[] = {
        {"special opcode 33", {{0x100, 1}, {0x108, 4}}, 0x108, {10, 33}},
        {"advance_line 12 then 20", {{0x100, 1}, {0x104, 13}}, 0x104, {10, 3, 12, 20}},
        {"advance_pc 30 then 10", {{0x100, 1}, {0x178, 1}}, 0x178, {10, 2, 30, 10}},
        {"line back by 5", {{0x100, 10}, {0x104, 5}}, 0x104, {19, 3, 0x7b, 20}},
        {"20 lines over 100 granules", {{0x100, 1}, {0x290, 21}}, 0x290, {10, 3, 20, 2, 100, 1}},
        {"file and column of the first row", {{0x100, 1, 2, 7}}, 0x100, {4, 2, 5, 7, 10}},
        {"duplicate rows once", {{0x100, 1}, {0x100, 1}, {0x104, 2}}, 0x104, {10, 21}},
        {"closing advance", {{0x100, 1}}, 0x140, {10, 2, 16}},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.what);
        Lines l;
        l.read(gcc_unit(c.rows, c.end));
        // Extended opcode set_address with a 4-byte little-endian operand. Only the two low bytes
        // are taken from the row, so case addresses must stay below 0x10000.
        Bytes expect = {
            0, 5, 2, static_cast<uint8_t>(c.rows[0].addr), static_cast<uint8_t>(c.rows[0].addr >> 8), 0, 0};
        expect.insert(expect.end(), c.rows_bytes.begin(), c.rows_bytes.end());
        // The extended opcode end_sequence, which closes the program in each case.
        expect.insert(expect.end(), {0, 1, 1});
        Bytes unit = l.write();
        EXPECT_EQ(Lines::program(unit), expect);
        // Read back: the same rows and bounds, exact duplicates once.
        Lines back;
        back.read(unit);
        const auto *s0 = l.dl.units()[0]->line_sequences.at(0),
                   *s1 = back.dl.units()[0]->line_sequences.at(0);
        EXPECT_EQ(s1->start_addr, s0->start_addr);
        EXPECT_EQ(s1->end_addr, s0->end_addr);
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> want, got;
        for (const auto *e : s0->line_entries)
            if (want.empty() || std::get<0>(want.back()) != e->start_addr ||
                std::get<1>(want.back()) != e->line)
                want.emplace_back(e->start_addr, e->line, e->file->index, e->column);
        for (const auto *e : s1->line_entries)
            got.emplace_back(e->start_addr, e->line, e->file->index, e->column);
        EXPECT_EQ(got, want);
    }
}

TEST(DwWriteLines, HeaderIsTheCompactEncodingWhateverWasRead) {
    Lines l;
    // The input has opcode base 13, so a writer that copied the header it read would fail the
    // checks below.
    l.read(gcc_unit({{0x100, 1}}, 0x100, {"a.c"}));
    Bytes u = l.write();
    // version, granule, default_is_stmt, line base 0, range 10, opcode base 10, lengths of 1-9
    Bytes head(u.begin() + 4, u.begin() + 6);
    EXPECT_EQ(head, (Bytes{2, 0}));
    Bytes fields(u.begin() + 10, u.begin() + 24);
    EXPECT_EQ(fields, (Bytes{4, 1, 0, 10, 10, 0, 1, 1, 1, 1, 0, 0, 0, 0}));
    Bytes tables(u.begin() + 24, u.begin() + 24 + 6);
    // The first 0 ends an empty directory list. The file entry follows as a terminated name and
    // directory index 0.
    EXPECT_EQ(tables, (Bytes{0, 'a', '.', 'c', 0, 0}));
    // Writing also updates the unit in memory: its opcode base now matches the emitted header, not
    // the 13 that was read.
    EXPECT_EQ(l.dl.units()[0]->opcode_base, 10);
}

// Covers two things that change shape on the way out: a sequence without rows, and a file
// introduced in the middle of the program.
TEST(DwWriteLines, EmptySequenceAndDefinedFile) {
    LineBuilder b;
    LineBuilder::Header h;
    h.files = {"a.c"};
    b.begin_unit(h);
    b.set_address(0x200);
    b.end_sequence(); // a sequence without rows
    b.define_file("x.h");
    b.set_address(0x100);
    b.op({4, 2, 1}); // set_file 2 (the defined one), copy
    b.end_sequence();
    b.end_unit();
    Lines l;
    l.read(b.out);
    Bytes u = l.write();
    // The empty sequence shrinks to a bare end_sequence and loses its set_address. No define_file
    // opcode appears either: x.h has moved to the header's file table and keeps index 2, so
    // set_file 2 still selects it.
    Bytes expect = {0, 1, 1, 0, 5, 2, 0, 1, 0, 0, 4, 2, 10, 0, 1, 1};
    EXPECT_EQ(Lines::program(u), expect);
    Lines back;
    back.read(u);
    const LINE_CU *cu = back.dl.units()[0];
    ASSERT_EQ(cu->line_sequences.size(), 2u);
    EXPECT_TRUE(cu->line_sequences[0]->line_entries.empty());
    ASSERT_EQ(cu->file_count(), 2u);
    EXPECT_STREQ(cu->line_sequences[1]->line_entries.at(0)->file->name, "x.h");
}

TEST(DwWriteLines, RelocationsMarkLengthSequenceAndAddress) {
    Bytes unit = gcc_unit({{0x100, 1}, {0x108, 2}}, 0x110);
    Lines l;
    COFF_RELOC *r = l.in->new_reloc();
    r->set_rtype(R_RELLONG);
    // The set_address operand lies right after the header.
    uint32_t prologue = unit[6] | unit[7] << 8;
    // Skips the three bytes 0, 5, 2 that introduce set_address, so the relocation lands on the
    // 4-byte operand.
    uint32_t operand = 10 + prologue + 3;
    r->set_vaddr(static_cast<int32_t>(operand));
    r->set_sym(l.text->sym());
    l.read(unit);
    Bytes u = l.write(true);
    uint32_t seq = 10 + (u[6] | u[7] << 8);
    // The sequence reaches the end of the section only because the input has a single unit with a
    // single sequence.
    uint32_t seq_len = static_cast<uint32_t>(u.size()) - seq;
    // The comparison covers list order as well as content. RM_OBJ and RM_RANGE share the
    // sequence's first byte, and RM_RANGE carries its length as the value.
    auto want = std::vector<std::tuple<int, int32_t, uint32_t>>{{RM_DWARF_LENGTH, 0, 4},
                                                                {RM_OBJ, int32_t(seq), 0},
                                                                {RM_RANGE, int32_t(seq), seq_len},
                                                                {R_RELLONG, int32_t(seq + 3), 0}};
    EXPECT_EQ(relocs(l.out), want);
}

// ---- frames ----

struct Frames : Out {
    DEBUG_FRAME df{&cf, nullptr};
    std::string err;
    Frames() : Out(".debug_frame") {}
    void read(const Bytes &bytes) {
        in->write(bytes.data(), bytes.size());
        df.read(in);
    }
    Bytes write(bool reloc = false) {
        USER_MSG::reset_for_tests();
        // Capture surrounds the write alone, so err holds what the writer reported and nothing
        // from the reader.
        testing::internal::CaptureStderr();
        df.write(out, reloc);
        err = flat(testing::internal::GetCapturedStderr());
        return contents(out);
    }
};

// Flattens each FDE to text so that whole tables compare as one string. Register and CFA offset
// are joined without a separator: "r130" is r13 with offset 0, and "r13-8" is r13 with offset -8.
// Saved registers show "@" before a slot and "=r" before a register.
std::string rows_text(const DEBUG_FRAME &df) {
    std::string s;
    for (const auto *f : df.fdes()) {
        s += "FDE";
        for (const auto &r : f->table) {
            s += " [" + std::to_string(r.addr) + " r" + std::to_string(r.cfa_reg) +
                 std::to_string(r.cfa_offset);
            for (const auto &g : r.saved_regs)
                s += " " + std::to_string(g.reg_id) + (g.save_loc == DEBUG_FRAME::SL_REGISTER ? "=r" : "@") +
                     std::to_string(g.location);
            s += "]";
        }
        s += ";";
    }
    return s;
}

// Checks both sides of each size limit: 63 is the most that fits the low six bits of the 0x40
// opcode, 255 the most for one operand byte, and 256 and 65536 need two and four little-endian
// bytes.
TEST(DwWriteFrames, AdvanceSizes) {
    const struct {
        uint32_t granules;
        Bytes bytes;
    } cases[] = {{63, {0x40 + 63}},
                 {64, {0x02, 64}},
                 {255, {0x02, 255}},
                 {256, {0x03, 0, 1}},
                 {65536, {0x04, 0, 0, 1, 0}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.granules);
        Frames f;
        DEBUG_FRAME::CIE cie;
        cie.code_alignment_factor = 2;
        // The distance is passed in bytes, two per granule here, so the expected bytes also prove
        // the division by the code alignment factor: 126 becomes 63.
        f.df.CFI_write_advance_loc(f.out, c.granules * 2, 0, &cie);
        EXPECT_EQ(contents(f.out), c.bytes);
    }
}

// The instructions of the first FDE written (after its 16-byte head).
Bytes fde_program(const Bytes &sec) {
    // Assumes that the section starts with one CIE and that the FDE follows it directly. Only the
    // low 16 bits of each length are read, which is enough for these small tables.
    uint32_t cie_len = sec[0] | sec[1] << 8;
    uint32_t at = 4 + cie_len;
    uint32_t len = sec[at] | sec[at + 1] << 8;
    return Bytes(sec.begin() + at + 16, sec.begin() + at + 4 + len);
}

TEST(DwWriteFrames, NegativeOffsetsChangedRulesAndClosingAdvance) {
    FrameBuilder b;
    uint32_t cie = b.cie({0x0c, 13, 0});
    // CFA -8 (vendor), r4 saved at factored -2 (vendor); then r4 moves to slot 3.
    b.fde(cie, 0x100, 0x20, {0x42, 0x1d, 0x78, 0x1c, 4, 0x7e, 0x42, 0x84, 3, 0x42});
    Frames f;
    f.read(b.out);
    std::string before = rows_text(f.df);
    EXPECT_EQ(before, "FDE [256 r130] [260 r13-8 4@-2] [264 r13-8 4@3];");
    Bytes sec = f.write();
    // The trailing advance is recomputed to reach the end of the range: from 264 to 288 is 24
    // bytes or 12 granules, so 0x42 comes back as 0x4c.
    EXPECT_EQ(fde_program(sec), (Bytes{0x42, 0x1d, 0x78, 0x1c, 4, 0x7e, 0x42, 0x84, 3, 0x4c}));
    Frames back;
    back.read(sec);
    EXPECT_EQ(rows_text(back.df), before); // the closing advance keeps the last row
    // CFA offsets compare as unsigned: the negative one is the largest.
    uint32_t size = 0;
    ASSERT_TRUE(back.df.max_stack_size(0x100, back.text, &size));
    EXPECT_EQ(size, 0xfffffff8u);
}

TEST(DwWriteFrames, EmptyDescriptionAndUnreferencedEntry) {
    FrameBuilder b;
    b.cie({0x0c, 13, 0}); // no FDE refers to it
    uint32_t cie = b.cie({0x0c, 13, 4});
    b.fde(cie, 0x100, 0x10, {});
    Frames f;
    f.read(b.out);
    Bytes sec = f.write();
    Frames back;
    back.read(sec);
    // Only the CIE that an FDE uses is written; the first one is dropped.
    EXPECT_EQ(back.df.cies().size(), 1u);
    EXPECT_EQ(rows_text(back.df), "FDE [256 r134];");
    // An FDE without rules still gets its closing advance: 0x10 bytes at 2 per granule make 8,
    // hence 0x48.
    EXPECT_EQ(fde_program(sec), (Bytes{0x48}));
}

TEST(DwWriteFrames, CommonEntryOfImportedShape) {
    // One CIE (factor 4, RA 26) and an FDE with the rules of a function that saved LR, V1, V2.
    FrameBuilder b;
    uint32_t at = static_cast<uint32_t>(b.out.size());
    b.out.insert(b.out.end(), {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 1, 0, 4, 0x7c, 26, 0x0c, 13, 0});
    // The length byte was written as 0 and is patched once the entry's size is known. It excludes
    // the 4-byte length field itself.
    b.out[at] = static_cast<uint8_t>(b.out.size() - at - 4);
    Bytes rules = {0x0e, 16, 0x08, 14};
    for (uint8_t r : {4, 5, 6, 7, 8, 9, 10, 11, 12, 24}) rules.insert(rules.end(), {0x08, r});
    rules.insert(rules.end(), {0x09, 26, 14, 0x80 + 14, 1, 0x80 + 5, 2, 0x80 + 4, 3, 0x48});
    // The builder adds an FDE with an empty program. The rules are appended behind it by hand, so
    // its length must be patched again; this works only while the FDE is the last thing in the
    // buffer.
    b.fde(at, 0x100, 0x40, {});
    b.out.insert(b.out.end(), rules.begin(), rules.end());
    uint32_t fde_at = static_cast<uint32_t>(b.out.size() - rules.size() - 16);
    b.out[fde_at] = static_cast<uint8_t>(b.out.size() - fde_at - 4);
    Frames f;
    f.read(b.out);
    Bytes sec = f.write();
    Bytes cie_program(sec.begin() + 4 + 4 + 1 + 1 + 3, sec.begin() + 4 + (sec[0] | sec[1] << 8));
    Bytes want;
    // The writer puts "undefined" (0x07) in front of def_cfa for registers 0 up to the return
    // address column, 26 here, although the input CIE had no such rules.
    for (uint8_t r = 0; r <= 26; ++r) want.insert(want.end(), {0x07, r});
    want.insert(want.end(), {0x0c, 13, 0});
    EXPECT_EQ(cie_program, want);
    // The rules must come back in the same order; only the final 0x48 is replaced. They precede
    // any advance, so the closing one spans all 0x40 bytes: 16 granules, or 0x50.
    Bytes fde_want(rules.begin(), rules.end() - 1);
    fde_want.push_back(0x40 + 0x40 / 4); // closing advance of the whole range
    EXPECT_EQ(fde_program(sec), fde_want);
}

TEST(DwWriteFrames, RelocationsAndZeroCodeAlignment) {
    FrameBuilder b;
    uint32_t at = static_cast<uint32_t>(b.out.size());
    b.out.insert(b.out.end(), {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0x7c, 14, 0x0c, 13, 0});
    b.out[at] = static_cast<uint8_t>(b.out.size() - at - 4);
    b.fde(at, 0x100, 0x8, {});
    b.fde(at, 0x5000, 0x8, {}); // in no section
    Frames f;
    f.read(b.out);
    Bytes sec = f.write(true);
    EXPECT_EQ(sec[10], 1); // a code alignment factor of 0 is written as 1
    // The common entry holds "undefined" for registers 0 to 14 and def_cfa 13, 0.
    const int32_t fde1 = 4 + (sec[0] | sec[1] << 8), fde2 = fde1 + 4 + 12 + 1;
    EXPECT_EQ(fde1, 4 + 4 + 1 + 1 + 3 + 15 * 2 + 3);
    const uint32_t len = 4 + 12 + 1;
    // The FDE at 0x100 gets a relocation on its address at +8 and an RM_OBJ. The one at 0x5000
    // gets neither, as no section holds that address, but keeps its CIE pointer, length and range
    // entries.
    auto want = std::vector<std::tuple<int, int32_t, uint32_t>>{
        {RM_DWARF_LENGTH, 0, 4},    {R_RELLONG, fde1 + 8, 0},   {R_RELLONG, fde1 + 4, 0},
        {RM_DWARF_LENGTH, fde1, 4}, {RM_OBJ, fde1, 0},          {RM_RANGE, fde1, len},
        {R_RELLONG, fde2 + 4, 0},   {RM_DWARF_LENGTH, fde2, 4}, {RM_RANGE, fde2, len}};
    EXPECT_EQ(relocs(f.out), want);
    EXPECT_EQ(f.out->reloc_list()->size(), 9u);
    Frames back;
    back.read(sec);
    EXPECT_EQ(rows_text(back.df), "FDE [256 r130];FDE [20480 r130];");
}

// ---- abbreviations ----

TEST(DwWriteAbbrev, EqualDeclarationsShareACodeAndCodesWriteAsRead) {
    ABBREV_TABLE t;
    // Fills the table's template and submits it, returning the code assigned. The tag, children
    // flag and attributes must be complete before the submission, because equality is decided
    // there.
    auto add = [&t](uint16_t tag, std::vector<ABBREV_ATTR> pairs) {
        ABBREV_DECL *d = t.get_decl_template();
        d->tag = tag;
        d->has_children = false;
        for (const ABBREV_ATTR &p : pairs) d->add_attribute(p.type, p.form);
        return t.add_decl_template(true);
    };
    EXPECT_EQ(add(DW_TAG_variable, {{DW_AT_name, DW_FORM_string}}), 1u);
    EXPECT_EQ(add(DW_TAG_variable, {{DW_AT_name, DW_FORM_strp}}), 2u); // one form differs
    EXPECT_EQ(add(DW_TAG_variable, {{DW_AT_name, DW_FORM_string}}), 1u);
    EXPECT_EQ(t.decls().size(), 2u);

    DwarfBuilder b;
    // Code 300 takes two ULEB bytes (0xac, 0x02) and is not the first free code, so both
    // renumbering and one-byte writing would show in the comparison.
    b.decl(300, DW_TAG_variable, true, {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref_addr}});
    b.end_table();
    DW_CURSOR c(b.abbrev.data(), static_cast<uint32_t>(b.abbrev.size()), false);
    ABBREV_TABLE read;
    ASSERT_TRUE(read.read(c, 0));
    Out o(".debug_abbrev");
    read.write(o.out);
    EXPECT_EQ(contents(o.out), b.abbrev);
    // size() is the encoded length in bytes, unlike decls().size(), which counts declarations.
    EXPECT_EQ(read.size(), b.abbrev.size());
}

} // namespace

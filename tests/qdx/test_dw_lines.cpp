// Line-number units: the state machine, hostile headers and tables, lookups and coverage.

#include "coff_fil.h"
#include "coff_format.h"
#include "coff_scn.h"
#include "dw_info.h"
#include "dw_line.h"
#include "test_dw_builder.h"
#include "user_msg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A file with .text at 0 (0x1000 bytes), read through a DEBUG_LINE.
struct Lines {
    // Declared first because text and dl are both built from it, and destroyed last for the same
    // reason.
    COFF_FILE cf;
    COFF_SECTION *text;
    DEBUG_LINE dl{&cf};
    std::string err;
    Lines() : text(cf.new_section(".text")) {
        std::vector<uint8_t> zeros(0x1000);
        text->write(zeros.data(), zeros.size());
    }
    // scn is the section whose relocations apply to the bytes; with null, set_address operands are
    // matched to sections by address alone. err is replaced on each call and holds just the
    // messages of that read.
    void read(const std::vector<uint8_t> &bytes, COFF_SECTION *scn = nullptr) {
        USER_MSG::reset_for_tests();
        DW_CURSOR c(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
        CaptureStderr();
        dl.read(c, scn);
        err = flat(GetCapturedStderr());
    }
    // Flattens the sequences of one unit into a single list, in stored order. A unit number past
    // the end throws from at() instead of reading out of bounds.
    std::vector<const LINE_CU::LINE_ENTRY *> rows(size_t unit = 0) const {
        std::vector<const LINE_CU::LINE_ENTRY *> r;
        for (auto *s : dl.units().at(unit)->line_sequences)
            for (auto *e : s->line_entries) r.push_back(e);
        return r;
    }
};

// gcc's shape: version 3, granule 2, line base -5, range 14, opcode base 13.
TEST(DwLines, GccShapedProgram) {
    LineBuilder b;
    LineBuilder::Header h;
    h.version = 3;
    h.min_inst = 2;
    h.files = {"main.c", "inc.h"};
    b.begin_unit(h);
    b.set_address(0x100);
    b.op({0x03});
    b.sleb(9);    // line 10
    b.op({0x01}); // row 0x100:10
    b.op({0x05});
    b.uleb(7);               // column 7
    // 46 - 13 = 33. 33 / 14 = 2 granules, and 33 % 14 = 5 added to the line base -5 leaves the
    // line unchanged.
    b.op({13 + 5 + 14 * 2}); // special: address += 2*2, line += 0 -> 0x104:10
    b.op({0x0c});
    b.uleb(1);       // set_isa, one declared operand
    b.op({0x08});    // const_add_pc: 2 * ((255-13)/14) = 34
    b.op({0x04, 2}); // file 2
    // 21 - 13 = 8, which is below the range of 14, so the address stays and the line moves by -5 +
    // 8 = 3.
    b.op({13 + 8});  // line += 3 -> 0x126:13
    b.op({0x02});
    b.uleb(5);
    b.end_sequence(); // ends at 0x130
    b.end_unit();
    Lines l;
    l.read(b.out);
    EXPECT_EQ(l.err, "");
    ASSERT_EQ(l.dl.units().size(), 1u);
    const LINE_CU *cu = l.dl.units()[0];
    ASSERT_EQ(cu->line_sequences.size(), 1u);
    const LINE_CU::LINE_SEQUENCE *s = cu->line_sequences[0];
    EXPECT_EQ(s->start_addr, 0x100u);
    EXPECT_EQ(s->end_addr, 0x130u);
    EXPECT_EQ(s->scn, l.text);
    auto r = l.rows();
    // Setting the column, the file or the ISA adds no row; just the copy and the two special
    // opcodes do.
    ASSERT_EQ(r.size(), 3u);
    struct Want {
        uint32_t addr, line, col;
        const char *file;
    };
    Want want[] = {{0x100, 10, 0, "main.c"}, {0x104, 10, 7, "main.c"}, {0x126, 13, 7, "inc.h"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i]->start_addr, want[i].addr);
        EXPECT_EQ(r[i]->line, want[i].line);
        EXPECT_EQ(r[i]->column, want[i].col);
        EXPECT_STREQ(r[i]->file->name, want[i].file);
    }
    // Exact row addresses only: the second row is found, an address between rows is not.
    PSN *p = l.dl.get_source_psn(0x104, l.text);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->line, 10u);
    EXPECT_EQ(p->column, 7u);
    EXPECT_EQ(l.dl.get_source_psn(0x106, l.text), nullptr);
    // The section is part of the key: a row address with no section finds nothing.
    EXPECT_EQ(l.dl.get_source_psn(0x104, nullptr), nullptr);
    EXPECT_EQ(l.dl.get_cu(0), cu);
    // A unit is found by the exact offset where it starts, so an offset inside it gives null.
    EXPECT_EQ(l.dl.get_cu(4), nullptr);
    // This lookup works on ranges and returns the unit's offset in the section. Zero is a valid
    // answer, which is why a miss is -1; the end address 0x130 no longer belongs to the sequence.
    EXPECT_EQ(l.dl.get_cu_offset(0x126, l.text), 0);
    EXPECT_EQ(l.dl.get_cu_offset(0x130, l.text), -1);
}

TEST(DwLines, DefineFileThenSetFile) {
    LineBuilder b;
    LineBuilder::Header h;
    b.begin_unit(h);
    b.set_address(0x10);
    b.op({0x01});
    // The header already lists a.c as file 1, so the file defined inside the program becomes
    // number 2.
    b.define_file("gen.c");
    b.op({0x04, 2});
    b.op({13 + 5 + 14}); // address += 4, line += 0
    b.end_sequence();
    b.end_unit();
    Lines l;
    l.read(b.out);
    auto r = l.rows();
    ASSERT_EQ(r.size(), 2u) << l.err;
    // The first row was made before the file changed and must keep a.c.
    EXPECT_STREQ(r[0]->file->name, "a.c");
    EXPECT_STREQ(r[1]->file->name, "gen.c");
    EXPECT_EQ(r[1]->file->index, 2);
    EXPECT_EQ(l.dl.units()[0]->file_count(), 2u);
}

TEST(DwLines, VersionFourAndManyFiles) {
    // Version 4's extra header byte is passed over; 300 files are not cut to 8 bits.
    LineBuilder b;
    LineBuilder::Header h;
    h.version = 4;
    // Removes the default a.c, so that f1.c is file number 1 and the numbers match the names.
    h.files.clear();
    for (int i = 1; i <= 300; ++i) h.files.push_back("f" + std::to_string(i) + ".c");
    b.begin_unit(h);
    b.set_address(0x20);
    b.op({0x04});
    // Cut to 8 bits, 300 would become 44 and the row would name f44.c.
    b.uleb(300);
    b.op({0x01});
    b.end_sequence();
    b.end_unit();
    Lines l;
    l.read(b.out);
    EXPECT_EQ(l.err, "");
    auto r = l.rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(r[0]->file->name, "f300.c");
    EXPECT_EQ(l.dl.units()[0]->file_count(), 300u);
}

TEST(DwLines, StandardOpcodesPastNineSkipTheirOperands) {
    // Opcode base 15: opcode 14 declares two operands, which must not be read as opcodes.
    LineBuilder b;
    LineBuilder::Header h;
    h.opcode_base = 15;
    // One operand count per standard opcode, starting with opcode 1, so base 15 needs 14 entries;
    // the last one gives opcode 14 its two operands.
    h.lengths = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1, 0, 2};
    b.begin_unit(h);
    b.set_address(0x40);
    // Operands are counted in ULEB128 values, not bytes. Skipping just two bytes would leave the
    // last 0x01 to run as a copy and add a second row.
    b.op({14, 0x81, 0x01, 0x01}); // two ULEBs: 0x81 0x01, then 0x01
    b.op({0x01});
    b.end_sequence();
    b.end_unit();
    Lines l;
    l.read(b.out);
    auto r = l.rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->start_addr, 0x40u);
    EXPECT_EQ(r[0]->line, 1u);
}

// One unit with a header field changed, followed by a good unit.
struct BadHeader {
    const char *name;
    // A plain function pointer, which the lambdas in the case list convert to because they capture
    // nothing.
    void (*edit)(LineBuilder::Header &);
    const char *message; // in the errors
    size_t rows_first;   // rows of the first unit
};

// Smallest useful unit: a single sequence with one row at addr, taking the header as the caller
// left it.
void one_row_unit(LineBuilder &b, const LineBuilder::Header &h, uint32_t addr) {
    b.begin_unit(h);
    b.set_address(addr);
    b.op({0x01});
    b.end_sequence();
    b.end_unit();
}

class DwLineHeaders : public testing::TestWithParam<BadHeader> {};

TEST_P(DwLineHeaders, ReportedAndTheNextUnitRead) {
    const BadHeader &c = GetParam();
    LineBuilder b;
    LineBuilder::Header h;
    c.edit(h);
    one_row_unit(b, h, 0x10);
    // The second unit has a default header and its own address, so finding its row proves that the
    // bad unit was stepped over by its length.
    one_row_unit(b, LineBuilder::Header(), 0x80);
    Lines l;
    l.read(b.out);
    EXPECT_NE(l.err.find(c.message), std::string::npos) << l.err;
    // A skipped unit still takes its place in the list, without rows, so the good unit is at index
    // 1 in each case.
    ASSERT_EQ(l.dl.units().size(), 2u);
    EXPECT_EQ(l.rows(0).size(), c.rows_first);
    ASSERT_EQ(l.rows(1).size(), 1u);
    EXPECT_EQ(l.rows(1)[0]->start_addr, 0x80u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DwLineHeaders,
    testing::Values(BadHeader{"Version5", [](LineBuilder::Header &h) { h.version = 5; },
                              "has version 5; only versions 2 to 4", 0},
                    BadHeader{"Version1", [](LineBuilder::Header &h) { h.version = 1; }, "has version 1", 0},
                    BadHeader{"LineRangeZero", [](LineBuilder::Header &h) { h.line_range = 0; },
                              "has line range 0; unit skipped", 0},
                    BadHeader{"GranuleZero", [](LineBuilder::Header &h) { h.min_inst = 0; },
                              "has minimum instruction length 0; unit skipped", 0},
                    // Opcode base 0 reads as 1: no standard opcodes, so copy (1) becomes a special
                    // opcode; the row still appears.
                    BadHeader{"OpcodeBaseZero", [](LineBuilder::Header &h) { h.opcode_base = 0; },
                              "opcode base 0; read as 1", 1}),
    [](const testing::TestParamInfo<BadHeader> &i) { return std::string(i.param.name); });

TEST(DwLines, FileNumberOutOfRangeGivesTheBlankEntry) {
    LineBuilder b;
    b.begin_unit(LineBuilder::Header());
    b.set_address(0x10);
    b.op({0x04, 9, 0x01, 0x01}); // file 9 of 1; two rows, one message
    b.end_sequence();
    b.end_unit();
    Lines l;
    l.read(b.out, nullptr);
    auto r = l.rows();
    ASSERT_EQ(r.size(), 2u);
    // The row gets a blank entry instead of a null pointer, so file can be followed, but its name
    // is null. A PSN made from such a row has a null file.
    EXPECT_EQ(r[0]->file->index, -1);
    EXPECT_EQ(r[0]->file->name, nullptr);
    EXPECT_EQ(l.dl.get_source_psn(0x10, l.text)->file, nullptr);
    EXPECT_EQ(l.err,
              "application error: line unit at offset 0x00000000 of .debug_line: file number 9 out of range "
              "1 to 1\n");
    // Coverage prints the blank entry's name as empty.
    ASSERT_TRUE(l.dl.code_coverage_update(0x10, l.text, 4));
    char buf[256] = {};
    FILE *f = fmemopen(buf, sizeof buf, "w");
    l.dl.code_coverage_dump(f);
    std::fclose(f);
    // Each row prints as file, line and count. Two rows share 0x10, yet the update reached just
    // the first; the other prints its count of 0.
    EXPECT_STREQ(buf, ":1:4\n:1:0\n");
}

TEST(DwLines, LengthsThatEndTheSection) {
    struct Case {
        const char *name;
        uint32_t length; // replaces the second unit's length
        const char *message;
        size_t units;
    };
    // 0xffffffff is the escape for the 64-bit format, while 0x7fffffff is an ordinary length that
    // is merely larger than the data. In both cases the first unit must keep its row.
    for (const Case &c : {Case{"dwarf64", 0xffffffffu, "64-bit DWARF line unit at offset", 2},
                          Case{"past the end", 0x7fffffffu, "runs past the end of the section", 2}}) {
        SCOPED_TRACE(c.name);
        LineBuilder b;
        one_row_unit(b, LineBuilder::Header(), 0x10);
        size_t second = b.out.size();
        one_row_unit(b, LineBuilder::Header(), 0x20);
        // The length is the first field of a unit, so the offset noted before the second unit was
        // added is where it is stored.
        b.patch(second, c.length);
        Lines l;
        l.read(b.out);
        EXPECT_NE(l.err.find(c.message), std::string::npos) << l.err;
        EXPECT_EQ(l.dl.units().size(), c.units);
        EXPECT_EQ(l.rows(0).size(), 1u);
    }
}

TEST(DwLines, UnclosedSequenceIsDroppedAndSectionlessReported) {
    LineBuilder b;
    b.begin_unit(LineBuilder::Header());
    b.set_address(0x5000); // in no section
    b.op({0x01});
    b.end_sequence();
    b.set_address(0x10);
    b.op({0x01}); // never closed
    b.end_unit();
    Lines l;
    l.read(b.out);
    // Only the sectionless sequence is reported; the unclosed one is dropped without a message.
    EXPECT_EQ(l.err, "application error: creating a sectionless line entry for address 0x00005000\n");
    const LINE_CU *cu = l.dl.units()[0];
    ASSERT_EQ(cu->line_sequences.size(), 1u);
    // The sequence is kept even though no section holds 0x5000; .text ends at 0x1000.
    EXPECT_EQ(cu->line_sequences[0]->scn, nullptr);
    // 0x10 does lie in .text, but a sequence joins the unit only when it is closed, so its row
    // cannot be found.
    EXPECT_EQ(l.dl.get_source_psn(0x10, l.text), nullptr);
}

TEST(DwLines, RelocationGivesTheSectionOfItsSymbol) {
    LineBuilder b;
    b.begin_unit(LineBuilder::Header());
    // The operand follows three bytes of the extended opcode: the zero, the length and the opcode
    // itself. The unit starts the section, so the position in the buffer is also the relocation's
    // address.
    uint32_t operand = static_cast<uint32_t>(b.out.size()) + 3;
    b.set_address(0x10);
    b.op({0x01});
    b.end_sequence();
    b.end_unit();
    Lines l;
    COFF_SECTION *data = l.cf.new_section(".data");
    COFF_SECTION *line = l.cf.new_section(".debug_line");
    COFF_RELOC *r = line->new_reloc();
    r->set_vaddr(static_cast<int32_t>(operand));
    r->set_rtype(R_RELLONG);
    r->set_sym(data->sym());
    l.read(b.out, line);
    const LINE_CU::LINE_SEQUENCE *s = l.dl.units()[0]->line_sequences.at(0);
    // By address alone 0x10 would belong to .text; the section of the relocation's symbol takes
    // precedence, and lookups then succeed with .data only.
    EXPECT_EQ(s->scn, data);
    ASSERT_TRUE(s->rptr);
    EXPECT_EQ(s->rptr->vaddr(), static_cast<int32_t>(operand));
    EXPECT_TRUE(l.dl.get_source_psn(0x10, data));
    EXPECT_FALSE(l.dl.get_source_psn(0x10, l.text));
}

TEST(DwLines, SecondRelocatedAddressInASequenceEndsTheProgram) {
    LineBuilder b;
    b.begin_unit(LineBuilder::Header());
    uint32_t first = static_cast<uint32_t>(b.out.size()) + 3;
    b.set_address(0x10);
    b.op({0x01});
    b.set_address(0x20);
    b.end_sequence();
    b.end_unit();
    // The second operand is 8 bytes after the first: 4 of address, 1 for the copy and 3 that open
    // the next extended opcode. The read goes straight to dl because Lines::read captures standard
    // error, which EXPECT_EXIT needs for its match.
    EXPECT_EXIT(
        {
            Lines l;
            COFF_SECTION *line = l.cf.new_section(".debug_line");
            for (uint32_t at : {first, first + 8}) {
                COFF_RELOC *r = line->new_reloc();
                r->set_vaddr(static_cast<int32_t>(at));
                r->set_rtype(R_RELLONG);
                r->set_sym(l.text->sym());
            }
            DW_CURSOR c(b.out.data(), static_cast<uint32_t>(b.out.size()), false);
            l.dl.read(c, line);
        },
        testing::ExitedWithCode(1), "LINE_CU::read: DW_LNE_set_address not currently supported");
}

TEST(DwLines, CoverageKeepsTheSmallestAndLargestCount) {
    LineBuilder b;
    b.begin_unit(LineBuilder::Header());
    b.set_address(0x10);
    // 33 - 13 = 20. 20 / 14 = 1 granule of 4 bytes, and 20 % 14 = 6 with the line base -5 moves
    // the line by 1.
    b.op({0x01, 13 + 5 + 14 + 1}); // 0x10:1, 0x14:2
    b.end_sequence();
    b.end_unit();
    Lines l;
    l.read(b.out);
    // The counts arrive out of order, so 3..9 can come only from keeping a minimum and a maximum;
    // the first count, 7, leaves no trace.
    for (uint32_t n : {7u, 3u, 9u}) EXPECT_TRUE(l.dl.code_coverage_update(0x10, l.text, n));
    EXPECT_TRUE(l.dl.code_coverage_update(0x14, l.text, 5));
    // An address between rows or a missing section is refused, and neither attempt adds anything
    // to the dump below.
    EXPECT_FALSE(l.dl.code_coverage_update(0x12, l.text, 5));
    EXPECT_FALSE(l.dl.code_coverage_update(0x10, nullptr, 5));
    char buf[256] = {};
    FILE *f = fmemopen(buf, sizeof buf, "w");
    l.dl.code_coverage_dump(f);
    std::fclose(f);
    // A row with a single count prints it as one number, not as a range.
    EXPECT_STREQ(buf, "a.c:1:3..9\na.c:2:5\n");
}

} // namespace

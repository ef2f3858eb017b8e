// Dumps of the debug information, address ranges and their edits, callee lists and stack
// sizes, over the sections of an in-memory file.

#include "coff_fil.h"
#include "coff_format.h"
#include "coff_scn.h"
#include "dw_frame.h"
#include "dw_pcrng.h"
#include "dw_symbol.h"
#include "dwarf_debug.h"
#include "test_dw_builder.h"
#include "test_dw_file.h"
#include "tp_pkg.h"
#include "user_msg.h"
#include "xmlgen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

enum { CU = 1, PTR, VAR, ODD, FUNC, CALL, INDIRECT, BLOCK, LOCLIST, TYPED_VAR };

// Unit "q.c" at 0x100..0x200. f (0x100..0x140, frame base breg13 -16) calls _g, then in a
// lexical block _h and, in a nested block, _g again and someone indirectly; one more
// indirect call follows the block. g (0x140..0x160) has gcc's location-list frame base.
// Then the frame-base variants: bregx r13 -24, regx 5, and an address expression.
struct Unit {
    DwarfBuilder b;
    uint32_t ptr_at = 0;
    Unit() {
        b.decl(CU, DW_TAG_compile_unit, true,
               {{DW_AT_name, DW_FORM_string},
                {DW_AT_low_pc, DW_FORM_addr},
                {DW_AT_high_pc, DW_FORM_addr},
                {DW_AT_stmt_list, DW_FORM_data4}});
        b.decl(PTR, DW_TAG_pointer_type, false,
               {{DW_AT_address_class, DW_FORM_data1}, {DW_AT_byte_size, DW_FORM_udata}});
        b.decl(VAR, DW_TAG_variable, false,
               {{DW_AT_name, DW_FORM_string},
                {DW_AT_symbol_name, DW_FORM_string},
                {DW_AT_location, DW_FORM_block1},
                {DW_AT_sibling, DW_FORM_ref4},
                {DW_AT_const_value, DW_FORM_data8},
                {DW_AT_external, DW_FORM_flag},
                {DW_AT_declaration, DW_FORM_flag}});
        b.decl(ODD, 0x4100, false,
               {{0x2012, DW_FORM_sdata},
                {DW_AT_address_class, DW_FORM_data1},
                {DW_AT_frame_base, DW_FORM_block1}});
        b.decl(FUNC, DW_TAG_subprogram, true,
               {{DW_AT_name, DW_FORM_string},
                {DW_AT_symbol_name, DW_FORM_string},
                {DW_AT_low_pc, DW_FORM_addr},
                {DW_AT_high_pc, DW_FORM_addr},
                {DW_AT_frame_base, DW_FORM_block1}});
        b.decl(CALL, DW_TAG_branch, false,
               {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_name, DW_FORM_string}, {DW_AT_call, DW_FORM_flag}});
        b.decl(INDIRECT, DW_TAG_branch, false,
               {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_indirect, DW_FORM_flag}});
        b.decl(BLOCK, DW_TAG_lexical_block, true,
               {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_addr}});
        b.decl(LOCLIST, DW_TAG_subprogram, false,
               {{DW_AT_name, DW_FORM_string},
                {DW_AT_symbol_name, DW_FORM_string},
                {DW_AT_low_pc, DW_FORM_addr},
                {DW_AT_high_pc, DW_FORM_addr},
                {DW_AT_frame_base, DW_FORM_data4}});
        b.decl(TYPED_VAR, DW_TAG_variable, false,
               {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref_addr}});
        b.end_table();
        b.begin_unit();
        b.code(CU), b.str("q.c"), b.d4(0x100), b.d4(0x200), b.d4(0);
        ptr_at = static_cast<uint32_t>(b.info.size());
        b.code(PTR), b.d1(32), b.d1(4);
        b.code(VAR), b.str("v"), b.str("_v"), b.block1({0x03, 0x00, 0x08, 0x00, 0x00}), b.d4(0x1234),
            b.d8(0x1122334455667788ull), b.d1(1), b.d1(1);
        b.code(TYPED_VAR), b.str("p"), b.d4(ptr_at);
        b.code(ODD), b.info.push_back(0x7e), b.d1(8), b.block1({});
        b.code(FUNC), b.str("f"), b.str("_f"), b.d4(0x100), b.d4(0x140), b.block1({0x7d, 0x70});
        b.code(CALL), b.d4(0x104), b.str("_g"), b.d1(1);
        b.code(BLOCK), b.d4(0x108), b.d4(0x120);
        b.code(CALL), b.d4(0x10c), b.str("_h"), b.d1(1);
        b.code(BLOCK), b.d4(0x110), b.d4(0x118);
        b.code(CALL), b.d4(0x112), b.str("_g"), b.d1(1);
        b.code(INDIRECT), b.d4(0x114), b.d1(1);
        b.null();
        b.null();
        b.code(INDIRECT), b.d4(0x11c), b.d1(1);
        b.null();
        b.code(LOCLIST), b.str("g"), b.str("_g"), b.d4(0x140), b.d4(0x160), b.d4(0);
        b.code(FUNC), b.str("x"), b.str("_x"), b.d4(0x160), b.d4(0x170), b.block1({0x92, 13, 0x68});
        b.null();
        b.code(FUNC), b.str("r"), b.str("_r"), b.d4(0x170), b.d4(0x180), b.block1({0x90, 5});
        b.null();
        b.code(FUNC), b.str("a"), b.str("_a"), b.d4(0x180), b.d4(0x190), b.block1({0x03, 0, 0, 0, 0});
        b.null();
        b.null();
        b.end_unit();
    }
};

// One line unit: rows at 0x100 (line 3) and, with a file number outside the table, 0x104
// (line 4); the sequence ends at 0x140. A second sequence at 0x5000 lies in no section.
std::vector<uint8_t> lines() {
    LineBuilder l;
    LineBuilder::Header h;
    h.files = {"q.c"};
    l.begin_unit(h);
    l.set_address(0x100);
    l.op({0x03});
    l.sleb(2);
    l.op({0x01, 0x04});
    l.uleb(7);
    l.op({0x02});
    l.uleb(1);
    l.op({0x03});
    l.sleb(1);
    l.op({0x01, 0x02});
    l.uleb(0xf);
    l.end_sequence();
    l.set_address(0x5000);
    l.op({0x01, 0x02});
    l.uleb(1);
    l.end_sequence();
    l.end_unit();
    return l.out;
}

// g's frame: CFA SP+0, then +8 and +24 a code unit (2 bytes) apart; with `stray` also a
// description for 0x300, where no function is.
std::vector<uint8_t> frames(bool stray) {
    FrameBuilder f;
    uint32_t cie = f.cie({0x0c, 13, 0});
    f.fde(cie, 0x140, 0x20, {0x41, 0x0e, 8, 0x8e, 1, 0x41, 0x0e, 24, 0x41});
    if (stray) f.fde(cie, 0x300, 0x10, {0x0e, 4, 0x48});
    return f.out;
}

struct File : DebugFile {
    explicit File(bool stray_frame = false, bool with_info = true) {
        if (with_info) {
            Unit u;
            add(".debug_abbrev", u.b.abbrev);
            add(".debug_info", u.b.info);
        }
        add(".debug_line", lines());
        add(".debug_frame", frames(stray_frame));
    }
};

// What a function writes to a FILE.
template <typename F> std::string captured(F &&write) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    write(f);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// The start of s as long as want, for comparing with it.
std::string head(const std::string &s, const std::string &want) { return s.substr(0, want.size()); }

std::string lines_of(SLIST *l) {
    std::string s;
    EACH_OBJECT_IN_SLIST(l, n, const char *) s += std::string(n) + "\n";
    return s;
}

TEST(DwDump, EntriesAsText) {
    File p;
    DWARF_DEBUG *d = p.open();
    const std::string text = captured([&](FILE *f) { d->get_debug_info()->dump(f, 0); });
    // The pointer type went to the type package. The root's children stay at tab 0; each level below indents
    // entries and values by 3.
    const char *want_head = "\nDWARF INFORMATION ENTRIES (.debug_info)\n"
                            "=======================================\n"
                            "\nDWARF version:             0x0002\n"
                            "Address size:              0x0004\n\n"
                            "\n[0000000b] DW_TAG_compile_unit\n"
                            " DW_AT_name q.c\n"
                            " DW_AT_low_pc 0x0100\n"
                            " DW_AT_high_pc 0x0200\n"
                            " DW_AT_stmt_list 0x0\n"
                            "\n   [0000001f] DW_TAG_variable\n"
                            "    DW_AT_name    v\n"
                            "    DW_AT_symbol_name    _v\n"
                            "    DW_AT_location     { DW_OP_addr 0x00000800 }\n"
                            "    DW_AT_sibling    [00001234]\n"
                            "    DW_AT_const_value    DW_FORM_data8 not supported\n"
                            "    DW_AT_external    true\n"
                            "    DW_AT_declaration    true\n"
                            "\n   [00000039] DW_TAG_variable\n"
                            "    DW_AT_name    p\n"
                            "    DW_AT_type    void *\n"
                            "\n   [00000040] 0x4100\n"
                            "    DW_AT_user_2012    0xfffffffe\n"
                            "    DW_AT_address_class DW_AC_PTR8\n"
                            "    DW_AT_frame_base     {  }\n";
    EXPECT_EQ(head(text, want_head), want_head);
    // A function one level down, its branch sites two levels down.
    EXPECT_NE(text.find("\n   [00000044] DW_TAG_subprogram\n    DW_AT_name    f\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n      [00000055] DW_TAG_branch\n       DW_AT_low_pc       0x0104\n"),
              std::string::npos);
    // The entry dump on its own, as the fatal size messages print it.
    SLIST funcs;
    d->get_functions(&funcs);
    DW_DIE *f = SLIST_ITEM(funcs.begin(), DWARF_SYMBOL *)->die;
    const std::string one = captured([&](FILE *o) { f->dump_one_die(o, 1); });
    EXPECT_EQ(head(one, "\n   [00000044] DW_TAG_subprogram\n    DW_AT_name    f\n"),
              "\n   [00000044] DW_TAG_subprogram\n    DW_AT_name    f\n");
}

TEST(DwDump, EntriesAsXml) {
    File p;
    DWARF_DEBUG *d = p.open();
    CaptureStderr();
    const std::string xml = captured([&](FILE *f) {
        XMLGEN x(f);
        d->dump_xml(x);
    });
    EXPECT_EQ(flat(GetCapturedStderr()),
              "application error: unsupported attribute form\n"); // the data8 value
    const std::string top =
        "<dwarf>\n   <xml_version>0x4</xml_version>\n   <section>\n      <name>.debug_info</name>\n"
        "      <compile_unit>\n";
    EXPECT_EQ(head(xml, top), top);
    for (const char *piece :
         {"<die id=\"0x40\">\n               <tag>0x4100</tag>\n",
          "<type>DW_AT_address_class</type>\n                  <form>DW_FORM_data1</form>\n"
          "                  <value>\n                     <addr_class>DW_AC_PTR8</addr_class>\n",
          "<value>\n                     <ref idref=\"0x1234\"/>\n                  </value>",
          "<value>\n                     <flag>true</flag>\n",
          "<value>\n                     <block>DW_OP_addr 0x00000800</block>\n",
          "<value>\n                     <type_ref>void *</type_ref>\n",
          "<value>\n                     <const>0xfffffffe</const>\n", "<file_name></file_name>",
          "<fde>\n         <name>g</name>\n         <initial_location>0x140</initial_location>\n"
          "         <return_address_register>UNKNOWN</return_address_register>\n"}) {
        EXPECT_NE(xml.find(piece), std::string::npos) << piece;
    }
    // data8 has no element: the value stays empty and the form is reported.
    EXPECT_NE(xml.find("<form>DW_FORM_data8</form>\n                  <value>\n                  </value>"),
              std::string::npos);
    EXPECT_EQ(xml.substr(xml.size() - 9), "</dwarf>\n");
}

TEST(DwDump, UnsupportedFormInXml) {
    File p;
    DWARF_DEBUG *d = p.open();
    DW_DIE *v = d->get_debug_info()->units()[0]->cu_die()->child;
    ASSERT_EQ(v->tag, DW_TAG_variable);
    DW_DIE_ATTR *a = v->find_attr(DW_AT_const_value);
    ASSERT_TRUE(a);
    CaptureStderr();
    const std::string xml = captured([&](FILE *f) {
        XMLGEN x(f);
        a->dump_xml(x);
    });
    EXPECT_EQ(flat(GetCapturedStderr()), "application error: unsupported attribute form\n");
    EXPECT_EQ(xml,
              "<attribute>\n   <type>DW_AT_const_value</type>\n   <form>DW_FORM_data8</form>\n   <value>\n"
              "   </value>\n</attribute>\n");
}

TEST(DwDump, LineRowsAndFrames) {
    File p;
    DWARF_DEBUG *d = p.open();
    EXPECT_NE(p.err.find("file number 7 out of range"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("creating a sectionless line entry for address 0x00005000"), std::string::npos);
    // The row of the blank file entry prints an empty name.
    EXPECT_EQ(captured([&](FILE *f) { d->get_debug_line()->dump(f, 0); }),
              "\nLINE INFORMATION (.debug_line)\n==============================\n\n"
              "addr     file              line  col\n"
              "----     ----              ----  ---\n"
              "00000100 q.c                  3    0\n"
              "00000104                      4    0\n"
              "00005000 q.c                  1    0\n\n");
    // gcc's registers have no names in a unit without a register table; LR's slot is
    // CFA-4, printed from the stack pointer.
    EXPECT_EQ(captured([&](FILE *f) { d->get_debug_frame()->dump(f, 0); }),
              "\nFRAME INFORMATION (.debug_frame)\n================================\n\n"
              "FDE ENTRY FOR FUNCTION g (0x00000140)\nReturn Reg:      UNKNOWN\n\n"
              "0x00000140 \n0x00000142 UNKNOWN -> [UNKNOWN]+4\n0x00000144 UNKNOWN -> [UNKNOWN]+20\n\n");
}

TEST(DwDump, FrameOfNoFunction) {
    File p(true);
    DWARF_DEBUG *d = p.open();
    // XML: reported, named UNKNOWN_FUNCTION, and the dump goes on.
    CaptureStderr();
    const std::string xml = captured([&](FILE *f) {
        XMLGEN x(f);
        d->get_debug_frame()->dump_xml(x);
    });
    EXPECT_EQ(flat(GetCapturedStderr()), "application error: function not found for 0x00000300\n");
    EXPECT_NE(xml.find("<name>UNKNOWN_FUNCTION</name>\n      <initial_location>0x300</initial_location>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.substr(xml.size() - 11), "</section>\n");
    // Text: the program ends at that description.
    FILE *sink = std::fopen("/dev/null", "w");
    ASSERT_TRUE(sink);
    EXPECT_EXIT(d->get_debug_frame()->dump(sink, 0), testing::ExitedWithCode(1),
                "internal error: DEBUG_FRAME::dump: function not found for 0x00000300");
    std::fclose(sink);
}

TEST(DwDump, FileWithoutEntriesStillPrintsEveryHeading) {
    File p(false, false);
    DWARF_DEBUG *d = p.open();
    const std::string text = captured([&](FILE *f) {
        d->get_debug_info()->dump(f, 0);
        d->get_debug_line()->dump(f, 0);
    });
    const std::string want =
        "\nDWARF INFORMATION ENTRIES (.debug_info)\n=======================================\n"
        "\nLINE INFORMATION";
    EXPECT_EQ(head(text, want), want);
}

TEST(DwQuery, CalleesAcrossNestedBlocks) {
    File p;
    DWARF_DEBUG *d = p.open();
    SLIST callees;
    d->get_callee_list(0x100, p.text, &callees);
    // _g twice (once in a nested block) is listed once; each indirect site adds the marker,
    // which only a later direct callee sorts in.
    EXPECT_EQ(lines_of(&callees), "_g\n_h\n%%INDIRECT_CALL\n%%INDIRECT_CALL\n");
    // No function starts there: the list stays as it is.
    d->get_callee_list(0x104, p.text, &callees);
    EXPECT_EQ(callees.size(), 4);
    SLIST none;
    d->get_callee_list(0x140, p.text, &none);
    EXPECT_EQ(none.size(), 0);
}

TEST(DwQuery, InstructionLengthReachesLinesAndFrames) {
    File p;
    DWARF_DEBUG *d = p.open();
    d->set_instr_len(1); // read as 4 and 2
    EXPECT_EQ(static_cast<int>(d->get_debug_line()->units()[0]->minimum_instruction_length), 1);
    EXPECT_EQ(d->get_debug_frame()->cies()[0]->code_alignment_factor, 1u);
    EXPECT_EQ(d->get_debug_line()->units()[0]->line_sequences[0]->end_addr, 0x140u) << "rows stay";
}

TEST(DwQuery, StackSizes) {
    File p;
    DWARF_DEBUG *d = p.open();
    struct Case {
        uint32_t addr;
        bool found;
        unsigned long size;
    };
    // f: breg13 -16; g: a location list, so its frame's largest CFA offset; x: bregx r13 -24;
    // r: regx, whose register number is read as the offset; no function and no frame at 0x1a0.
    for (const Case &c : {Case{0x100, true, 16}, Case{0x140, true, 24}, Case{0x160, true, 24},
                          Case{0x170, true, 5}, Case{0x1a0, false, 0}}) {
        SCOPED_TRACE(c.addr);
        unsigned long size = 99;
        EXPECT_EQ(d->max_stack_size(c.addr, p.text, &size), c.found);
        EXPECT_EQ(size, c.size);
    }
    uint32_t s = 7;
    EXPECT_FALSE(d->get_debug_info()->max_stack_size(0x140, p.text, &s));
    EXPECT_EQ(s, 0u);
    EXPECT_EXIT(d->max_stack_size(0x180, p.text, nullptr), testing::ExitedWithCode(1),
                "internal error: DW_DIE::max_stack_size: invalid frame base location");
}

std::string range_text(DWARF_PCRNG *r) {
    return captured([&](FILE *f) { r->dump(f); });
}

TEST(DwRanges, PreOrderWithNestedRanges) {
    File p;
    DWARF_DEBUG *d = p.open();
    SLIST all;
    all.append(d);
    d->get_pc_ranges(&all);
    std::string kinds;
    DWARF_PCRNG *cu = nullptr, *f = nullptr, *outer = nullptr, *seq = nullptr, *fde = nullptr;
    EACH_OBJECT_IN_SLIST(&all, r, DWARF_PCRNG *) {
        kinds += std::to_string(r->get_pcr_type());
        if (r->get_pcr_type() == PCR_DIE && r->startpc() == 0x100 && r->endpc() == 0x200) cu = r;
        if (r->get_pcr_type() == PCR_DIE && r->startpc() == 0x100 && r->endpc() == 0x140) f = r;
        if (r->get_pcr_type() == PCR_DIE && r->startpc() == 0x108) outer = r;
        if (r->get_pcr_type() == PCR_LSEQ && !seq) seq = r;
        if (r->get_pcr_type() == PCR_FDE) fde = r;
    }
    // Sorted by start address, stable: at 0x100 the unit, f, the sequence and its first row.
    EXPECT_EQ(kinds.substr(0, 4), "1123");
    ASSERT_TRUE(cu && f && outer && seq && fde);
    // 13 entries with an address, sequences with 2 rows and 1, an FDE with 3 rows. The
    // sectionless sequence compares by address alone with everything: the stable merge sort
    // puts it after the .text ranges, its row after it.
    ASSERT_EQ(all.size(), 22);
    DWARF_PCRNG *far = SLIST_ITEM(all.end()->prev, DWARF_PCRNG *);
    EXPECT_EQ(range_text(far),
              "0x00005000 0x00005004 0x00000004 LINE ENTRY SEQUENCE                      \n");
    EXPECT_EQ(SLIST_ITEM(all.end(), DWARF_PCRNG *)->get_pcr_type(), PCR_LINE);
    EXPECT_EQ(cu->child_ranges.size(), 12);
    EXPECT_EQ(f->child_ranges.size(), 7);
    EXPECT_EQ(outer->child_ranges.size(), 4);
    EXPECT_EQ(seq->child_ranges.size(), 2);
    EXPECT_EQ(fde->child_ranges.size(), 3);
    EXPECT_EQ(f->scn(), p.text);
    // The entries' own list is in pre-order: each entry before the entries nested in it.
    SLIST entries;
    d->get_debug_info()->get_pc_ranges(&entries);
    std::string order;
    EACH_OBJECT_IN_SLIST(&entries, r, DWARF_PCRNG *) order += std::to_string(r->startpc() - 0x100) + " ";
    EXPECT_EQ(order, "0 0 4 8 12 16 18 20 28 64 96 112 128 ");
    EXPECT_EQ(range_text(seq),
              "0x00000100 0x00000140 0x00000040 LINE ENTRY SEQUENCE  .text               \n");
    EXPECT_EQ(range_text(fde),
              "0x00000140 0x00000160 0x00000020 FDE ENTRY            .text               \n");
}

TEST(DwRanges, SetMovesResizesOrRemoves) {
    File p;
    DWARF_DEBUG *d = p.open();
    SLIST all;
    d->get_pc_ranges(&all);
    DWARF_PCRNG *fde = nullptr, *row = nullptr, *seq = nullptr, *line = nullptr;
    EACH_OBJECT_IN_SLIST(&all, r, DWARF_PCRNG *) {
        if (r->get_pcr_type() == PCR_FDE) fde = r;
        if (r->get_pcr_type() == PCR_CFI && r->startpc() == 0x142) row = r;
        if (r->get_pcr_type() == PCR_LSEQ && !seq) seq = r;
        if (r->get_pcr_type() == PCR_LINE && r->startpc() == 0x104) line = r;
    }
    ASSERT_TRUE(fde && row && seq && line);
    // A single address moves with size 0 and stays.
    row->set(0x150, 0);
    EXPECT_EQ(row->get_pcr_type(), PCR_CFI);
    EXPECT_EQ(row->cfi_val()->addr, 0x150u);
    // A range gets new bounds.
    seq->set(0x100, 0x80);
    EXPECT_EQ(seq->lseq_val()->end_addr, 0x180u);
    // Widening a single address keeps the address and says so after printing the range.
    CaptureStderr();
    testing::internal::CaptureStdout();
    line->set(0x108, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "0x00000108 0x00000108 0x00000000 LINE ENTRY           .text               \n");
    EXPECT_EQ(flat(GetCapturedStderr()), "application error: turning an address placeholder into a range of "
                                         "addresses; DWARF debug information may be incorrect\n");
    EXPECT_EQ(line->line_val()->start_addr, 0x108u);
    // Size 0 on a range removes it, with the rows nested in it.
    const DEBUG_FRAME::FDE *f = fde->fde_val();
    fde->set(0x140, 0);
    EXPECT_EQ(fde->get_pcr_type(), PCR_VOID);
    EXPECT_EQ(row->get_pcr_type(), PCR_VOID);
    EXPECT_TRUE(d->get_debug_frame()->fdes().empty());
    EXPECT_TRUE(f->table.empty());
    unsigned long size = 1;
    EXPECT_FALSE(d->max_stack_size(0x140, p.text, &size)); // g has only a location list
    // Records without a section print an empty section name.
    EXPECT_EQ(range_text(fde),
              "0x00000000 0x00000000 0x00000000 VOID ENTRY                               \n");
    const DWARF_BRANCH key;
    EXPECT_EQ(captured([&](FILE *o) { key.dump(o); }), "0x00000000                      C:N R:N CR:N\n");
}

TEST(DwRanges, RemoveEachKind) {
    File p;
    DWARF_DEBUG *d = p.open();
    SLIST all;
    d->get_pc_ranges(&all);
    DWARF_PCRNG *cu = nullptr, *outer = nullptr, *g = nullptr, *line = nullptr, *row = nullptr,
                *seq = nullptr;
    EACH_OBJECT_IN_SLIST(&all, r, DWARF_PCRNG *) {
        uint32_t a = r->startpc();
        RNG_TYPE k = r->get_pcr_type();
        if (k == PCR_DIE && a == 0x100 && r->endpc() == 0x200) cu = r;
        if (k == PCR_DIE && a == 0x108) outer = r;
        if (k == PCR_DIE && a == 0x140) g = r;
        if (k == PCR_LINE && a == 0x100) line = r;
        if (k == PCR_CFI && a == 0x142) row = r;
        if (k == PCR_LSEQ && !seq) seq = r;
    }
    ASSERT_TRUE(cu && outer && g && line && row && seq);
    const DEBUG_FRAME::TABLE_ROW *last = &d->get_debug_frame()->fdes()[0]->table.back();
    // An entry leaves its parent with the ranges below it; a function leaves the globals.
    outer->remove();
    EXPECT_EQ(outer->get_pcr_type(), PCR_VOID);
    SLIST callees;
    d->get_callee_list(0x100, p.text, &callees);
    EXPECT_EQ(lines_of(&callees), "_g\n%%INDIRECT_CALL\n");
    g->remove();
    SLIST funcs;
    d->get_functions(&funcs);
    EXPECT_EQ(funcs.size(), 4);
    unsigned long size = 0;
    EXPECT_TRUE(d->max_stack_size(0x140, p.text, &size)); // the frame is still there
    // A line row, then the sequence with its remaining row.
    line->remove();
    EXPECT_EQ(seq->lseq_val()->line_entries.size(), 1u);
    EXPECT_EQ(d->get_source_psn(0x100, p.text)->line, 0u);
    seq->remove();
    EXPECT_EQ(d->get_debug_line()->units()[0]->line_sequences.size(), 1u);
    // A frame row: the rows after it keep their place, and a range of an earlier list
    // still reads the removed row.
    SLIST earlier;
    d->get_pc_ranges(&earlier);
    DWARF_PCRNG *same_row = nullptr;
    EACH_OBJECT_IN_SLIST(&earlier, r, DWARF_PCRNG *) {
        if (r->get_pcr_type() == PCR_CFI && r->cfi_val() == row->cfi_val()) same_row = r;
    }
    ASSERT_TRUE(same_row);
    row->remove();
    EXPECT_EQ(same_row->startpc(), 0x142u);
    ASSERT_EQ(d->get_debug_frame()->fdes()[0]->table.size(), 2u);
    EXPECT_EQ(&d->get_debug_frame()->fdes()[0]->table.back(), last);
    EXPECT_EQ(last->cfa_offset, 24);
    // The unit's entry has the root as parent: it goes, and everything with it.
    cu->remove();
    EXPECT_TRUE(d->get_debug_info()->units()[0]->die_tree->child == nullptr);
    // A range made without a parent keeps its entry.
    DW_DIE *root = d->get_debug_info()->units()[0]->die_tree;
    DWARF_PCRNG orphan(root, nullptr);
    orphan.remove();
    EXPECT_EQ(orphan.get_pcr_type(), PCR_DIE);
    DWARF_PCRNG none(static_cast<DEBUG_FRAME::FDE *>(nullptr));
    EXPECT_EQ(none.get_pcr_type(), PCR_VOID);
    none.remove();
    none.set(0x10, 4);
    EXPECT_EQ(none.get_pcr_type(), PCR_VOID);
}

} // namespace

// Debug information in the shapes gcc writes for optimised C and for C++: entries named
// through others, entries the reader does not model, units of versions it does not read,
// and line sequences of code the linker removed.

#include "coff_fil.h"
#include "coff_format.h"
#include "coff_scn.h"
#include "dw_line.h"
#include "dw_symbol.h"
#include "dwarf_debug.h"
#include "test_dw_builder.h"
#include "test_dw_file.h"
#include "tp_pkg.h"
#include "user_msg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr uint32_t DW_AT_abstract_origin_ = 0x31, DW_AT_inline_ = 0x20;

enum {
    CU = 1,
    ABSTRACT,    // named, inlined, no address
    ORIGIN,      // out-of-line copy: DW_AT_abstract_origin (unit-relative) and a range
    STRUCT,      // with children
    MEMBER_DECL, // member function declaration
    SPEC,        // definition: DW_AT_specification (section offset) and a range
    SPEC_INLINE, // abstract instance of a member function: DW_AT_specification only
    FUNC,        // named function with children
    INLINED,     // DW_TAG_inlined_subroutine with children
    VAR,         // named variable
    TRY,         // DW_TAG_try_block
    NONAME,      // a range and nothing that names it
};

void abbrevs(DwarfBuilder &b) {
    b.decl(CU, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}});
    b.decl(ABSTRACT, DW_TAG_subprogram, false,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_inline_, DW_FORM_data1}});
    b.decl(ORIGIN, DW_TAG_subprogram, false,
           {{DW_AT_abstract_origin_, DW_FORM_ref4},
            {DW_AT_low_pc, DW_FORM_addr},
            {DW_AT_high_pc, DW_FORM_addr}});
    b.decl(STRUCT, DW_TAG_structure_type, true,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_byte_size, DW_FORM_data1}});
    b.decl(MEMBER_DECL, DW_TAG_subprogram, false,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_declaration, DW_FORM_flag}});
    b.decl(SPEC, DW_TAG_subprogram, false,
           {{DW_AT_specification, DW_FORM_ref_addr},
            {DW_AT_low_pc, DW_FORM_addr},
            {DW_AT_high_pc, DW_FORM_addr}});
    b.decl(SPEC_INLINE, DW_TAG_subprogram, false,
           {{DW_AT_specification, DW_FORM_ref_addr}, {DW_AT_inline_, DW_FORM_data1}});
    b.decl(FUNC, DW_TAG_subprogram, true,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_addr}});
    b.decl(INLINED, DW_TAG_inlined_subroutine, true,
           {{DW_AT_abstract_origin_, DW_FORM_ref4},
            {DW_AT_low_pc, DW_FORM_addr},
            {DW_AT_high_pc, DW_FORM_addr}});
    b.decl(VAR, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}});
    b.decl(TRY, DW_TAG_try_block, false, {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_addr}});
    b.decl(NONAME, DW_TAG_subprogram, false, {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_addr}});
    b.end_table();
}

void patch4(DwarfBuilder &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.info[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A first unit, so that the second one's unit-relative references differ from section
// offsets; then the C++ shapes:
//   sq (abstract) and its out-of-line copy at 0x100; S::area (declared in S) defined at 0x120;
//   S::S, abstract through its declaration, and its copy at 0x140 (two steps);
//   main at 0x160 holding two inlined copies of sq, a try block and a local class L whose
//   member get is defined at 0x180; two copies at 0x200 and 0x210 that name each other.
void program(DwarfBuilder &b) {
    abbrevs(b);
    b.begin_unit();
    b.code(CU), b.str("first.c"), b.null();
    b.end_unit();
    const uint32_t base = static_cast<uint32_t>(b.info.size());
    auto here = [&] { return static_cast<uint32_t>(b.info.size()); };
    b.begin_unit();
    b.code(CU), b.str("a.cpp");
    const uint32_t sq = here();
    b.code(ABSTRACT), b.str("sq"), b.d1(1);
    b.code(ORIGIN), b.d4(sq - base), b.d4(0x100), b.d4(0x120);
    b.code(STRUCT), b.str("S"), b.d1(4);
    const uint32_t area = here();
    b.code(MEMBER_DECL), b.str("area"), b.d1(1);
    const uint32_t ctor = here();
    b.code(MEMBER_DECL), b.str("S"), b.d1(1);
    b.null();
    b.code(SPEC), b.d4(area), b.d4(0x120), b.d4(0x140);
    const uint32_t ctor_abstract = here();
    b.code(SPEC_INLINE), b.d4(ctor), b.d1(1);
    b.code(ORIGIN), b.d4(ctor_abstract - base), b.d4(0x140), b.d4(0x150);
    b.code(FUNC), b.str("main"), b.d4(0x160), b.d4(0x200);
    for (uint32_t at : {0x164u, 0x170u}) {
        b.code(INLINED), b.d4(sq - base), b.d4(at), b.d4(at + 4);
        b.code(VAR), b.str("x");
        b.null();
    }
    b.code(TRY), b.d4(0x174), b.d4(0x178);
    b.code(STRUCT), b.str("L"), b.d1(1);
    const uint32_t get = here();
    b.code(MEMBER_DECL), b.str("get"), b.d1(1);
    b.code(ORIGIN), b.d4(get - base), b.d4(0x180), b.d4(0x190);
    b.null();
    b.null();
    const uint32_t first = here();
    b.code(ORIGIN), b.d4(0), b.d4(0x200), b.d4(0x210);
    const uint32_t second = here();
    b.code(ORIGIN), b.d4(first - base), b.d4(0x210), b.d4(0x220);
    patch4(b, first + 1, second - base);
    b.null();
    b.end_unit();
}

using File = DebugFile;

size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

class DwGccNames : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!GetParam()) DWARF_DEBUG::unset_debug_option(DWD_USE_TYPE_PKG);
    }
    void TearDown() override { DWARF_DEBUG::set_debug_option(DWD_USE_TYPE_PKG); }
};

TEST_P(DwGccNames, CopiesAndDefinitionsNamedByTheEntriesTheyReferTo) {
    File f;
    DwarfBuilder b;
    program(b);
    f.add(".debug_abbrev", b.abbrev);
    f.add(".debug_info", b.info);
    DWARF_DEBUG *d = f.open();
    SLIST funcs;
    d->get_functions(&funcs);
    std::string got;
    CaptureStderr();
    EACH_OBJECT_IN_SLIST(&funcs, s, DWARF_SYMBOL *) {
        char line[64];
        std::snprintf(line, sizeof line, "%s@%x+%u ", s->name(), s->address(), s->size());
        got += line;
    }
    std::string named = flat(GetCapturedStderr());
    // With the type package the definitions refer to the class's member function record.
    ASSERT_EQ(funcs.size(), 7);
    const DW_DIE *area = SLIST_ITEM(funcs.begin()->next, DWARF_SYMBOL *)->die;
    EXPECT_EQ(area->find_attr(DW_AT_specification)->form, GetParam() ? DW_FORM_mfunc_ref : DW_FORM_ref_addr);
    EXPECT_EQ(got, "sq@100+32 area@120+32 S@140+16 main@160+160 get@180+16 @200+16 @210+16 ");
    // The pair that names each other: bounded, reported, no name.
    EXPECT_EQ(count(named, "leads to no named entry"), 2u) << named;
    EXPECT_NE(named.find("DW_AT_abstract_origin leads to no named entry"), std::string::npos) << named;

    // The entries the reader does not model are gone with their children, each tag
    // reported once; nothing named through another entry is reported as nameless.
    EXPECT_EQ(count(f.err, "unsupported tag 0x1d (DW_TAG_inlined_subroutine): its entries are skipped with "
                           "their children"),
              1u)
        << f.err;
    EXPECT_EQ(count(f.err, "unsupported tag 0x32 (DW_TAG_try_block)"), 1u) << f.err;
    EXPECT_EQ(f.err.find("missing DW_AT_name"), std::string::npos) << f.err;
    const DW_DIE *cu = d->get_debug_info()->units().at(1)->cu_die();
    for (const DW_DIE *c = cu->child; c; c = c->sibling) {
        const DW_DIE_ATTR *n = c->find_attr(DW_AT_name);
        if (c->tag != DW_TAG_subprogram || !n || std::string(n->value.strval) != "main") continue;
        for (const DW_DIE *k = c->child; k; k = k->sibling) {
            EXPECT_NE(k->tag, DW_TAG_inlined_subroutine);
            EXPECT_NE(k->tag, DW_TAG_try_block);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TypePackage, DwGccNames, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "On" : "Off"; });

TEST(DwGcc, AnEntryWithNothingThatNamesItIsAnInternalError) {
    File f;
    DwarfBuilder b;
    abbrevs(b);
    b.begin_unit();
    b.code(CU), b.str("a.c");
    b.code(NONAME), b.d4(0x100), b.d4(0x110);
    b.null();
    b.end_unit();
    f.add(".debug_abbrev", b.abbrev);
    f.add(".debug_info", b.info);
    DWARF_DEBUG *d = f.open();
    SLIST funcs;
    d->get_functions(&funcs);
    ASSERT_EQ(funcs.size(), 1);
    DWARF_SYMBOL *s = SLIST_ITEM(funcs.begin(), DWARF_SYMBOL *);
    EXPECT_EQ(s->find_name(), nullptr);
    EXPECT_EXIT(s->name(), testing::ExitedWithCode(1),
                "internal error: DWARF_SYMBOL::name: DW_AT_name not found for\\s+DW_TAG_subprogram");
}

// Two units of version 5 in each section beside one of version 2: one message for the
// file, naming the version; the version 2 units are read.
TEST(DwGcc, VersionsNotReadAreReportedOncePerFile) {
    File f;
    DwarfBuilder b;
    abbrevs(b);
    for (uint16_t v : {5, 2, 5}) {
        b.begin_unit(v);
        b.code(CU), b.str(v == 2 ? "kept.c" : "new.c"), b.null();
        b.end_unit();
    }
    LineBuilder l;
    for (uint16_t v : {5, 2, 5}) {
        LineBuilder::Header h;
        h.version = v;
        l.begin_unit(h);
        l.set_address(0x100);
        l.op({0x01});
        l.end_sequence();
        l.end_unit();
    }
    f.add(".debug_abbrev", b.abbrev);
    f.add(".debug_info", b.info);
    f.add(".debug_line", l.out);
    DWARF_DEBUG *d = f.open();
    EXPECT_EQ(f.err, "application error: DWARF version 5 is not supported, only versions 2 to 4 are read: 2 "
                     "units of .debug_info and 2 line units of .debug_line skipped\n");
    ASSERT_EQ(d->get_debug_info()->units().size(), 1u);
    EXPECT_STREQ(d->get_debug_info()->units()[0]->cu_die()->find_attr(DW_AT_name)->value.strval, "kept.c");

    // Read on its own, each section says it for itself, once per version.
    USER_MSG::reset_for_tests();
    DEBUG_INFO di(false);
    DW_CURSOR info(b.info.data(), static_cast<uint32_t>(b.info.size()), false);
    DW_CURSOR abbrev(b.abbrev.data(), static_cast<uint32_t>(b.abbrev.size()), false);
    CaptureStderr();
    di.read(info, abbrev);
    EXPECT_EQ(flat(GetCapturedStderr()),
              "application error: DWARF version 5 of the unit at offset 0x00000000 of .debug_info is not "
              "supported; it and 1 more units of that version skipped\n");
}

// A sequence at address 0 that no section holds is code the linker removed: dropped
// without a word. At 0 inside a section, or elsewhere outside every section, it stays.
TEST(DwGcc, LineSequencesOfRemovedCode) {
    struct Case {
        const char *what;
        bool text_at_0;
        size_t sequences;
        const char *err;
    };
    for (const Case &c :
         {Case{"no section at 0", false, 1,
               "application error: creating a sectionless line entry for address 0x00005000\n"},
          Case{".text at 0", true, 3,
               "application error: creating a sectionless line entry for address 0x00005000\n"}}) {
        SCOPED_TRACE(c.what);
        LineBuilder l;
        l.begin_unit(LineBuilder::Header());
        for (uint32_t at : {0u, 0x5000u, 0u}) {
            l.set_address(at);
            l.op({0x01, 0x21, 0x01}); // three rows
            l.end_sequence();
        }
        l.end_unit();
        COFF_FILE cf;
        if (c.text_at_0) {
            std::vector<uint8_t> zeros(0x1000);
            cf.new_section(".text")->write(zeros.data(), zeros.size());
        }
        DEBUG_LINE dl(&cf);
        USER_MSG::reset_for_tests();
        DW_CURSOR cur(l.out.data(), static_cast<uint32_t>(l.out.size()), false);
        CaptureStderr();
        dl.read(cur);
        EXPECT_EQ(flat(GetCapturedStderr()), c.err);
        ASSERT_EQ(dl.units().size(), 1u);
        const auto &seqs = dl.units()[0]->line_sequences;
        ASSERT_EQ(seqs.size(), c.sequences);
        for (const LINE_CU::LINE_SEQUENCE *s : seqs) EXPECT_EQ(s->line_entries.size(), 3u);
        EXPECT_EQ(seqs[0]->start_addr, c.text_at_0 ? 0u : 0x5000u);
    }
}

} // namespace

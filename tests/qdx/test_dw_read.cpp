// Reading abbreviation tables, entry trees and units, from bytes built in the test.

#include "dw_info.h"
#include "test_dw_builder.h"
#include "user_msg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A unit: compile_unit "a.c" with struct S {int a; int b;} (size 8) and variable s of it.
void struct_unit(DwarfBuilder &b, const char *cu_name, uint32_t unit_base) {
    b.begin_unit();
    b.code(1);
    b.str(cu_name);
    uint32_t s_off = static_cast<uint32_t>(b.info.size());
    b.code(2);
    // The table declares this name as DW_FORM_strp, yet the characters are written in place,
    // because the reader takes such a string from the entry itself.
    b.str("S");
    b.d1(8);
    for (const char *m : {"a", "b"}) {
        b.code(3);
        b.str(m);
    }
    // Ends the member list. Without it the variable would be read as a third child of the
    // structure instead of its sibling.
    b.null();
    b.code(4);
    b.str("s");
    // DW_FORM_ref4 counts from the start of the unit, so the base is taken off the section offset:
    // the second unit writes the same number as the first although its entries lie further on.
    b.d4(s_off - unit_base);
    // The DW_OP_addr byte, then four address bytes in a fixed order that does not follow the
    // builder's byte order: 00 10 00 00 is 0x1000 little-endian and 0x00100000 big-endian.
    b.block1({0x03, 0x00, 0x10, 0x00, 0x00});
    b.null();
    b.end_unit();
}

// Declares the codes 1 to 4 that struct_unit writes. The attribute order here is the order of the
// values there, so a change to one function needs the same change in the other.
void struct_abbrevs(DwarfBuilder &b) {
    b.decl(1, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}});
    b.decl(2, DW_TAG_structure_type, true, {{DW_AT_name, DW_FORM_strp}, {DW_AT_byte_size, DW_FORM_data1}});
    b.decl(3, DW_TAG_member, false, {{DW_AT_name, DW_FORM_string}});
    b.decl(4, DW_TAG_variable, false,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref4}, {DW_AT_location, DW_FORM_block1}});
    b.end_table();
}

// Reads the built sections; without the type package the type entries stay in the trees.
struct Reader {
    DEBUG_INFO di;
    std::string err;
    // The byte order given as big must be the one the builder wrote with, since both sections are
    // read through cursors that use it.
    explicit Reader(const DwarfBuilder &b, bool big = false, bool types = false) : di(types) {
        USER_MSG::reset_for_tests();
        DW_CURSOR info(b.info.data(), static_cast<uint32_t>(b.info.size()), big);
        DW_CURSOR abbrev(b.abbrev.data(), static_cast<uint32_t>(b.abbrev.size()), big);
        CaptureStderr();
        di.read(info, abbrev);
        err = GetCapturedStderr();
    }
};

TEST(DwRead, TwoUnitsWithStructVariable) {
    DwarfBuilder b;
    struct_abbrevs(b);
    struct_unit(b, "a.c", 0);
    uint32_t second = static_cast<uint32_t>(b.info.size());
    struct_unit(b, "b.c", second);
    Reader r(b);
    ASSERT_EQ(r.di.units().size(), 2u);
    const INFO_CU *cu = r.di.units()[1];
    EXPECT_EQ(cu->offset, second);
    DW_DIE *top = cu->cu_die();
    EXPECT_STREQ(top->find_attr(DW_AT_name)->value.strval, "b.c");
    DW_DIE *s = top->child;
    ASSERT_EQ(s->tag, DW_TAG_structure_type);
    EXPECT_STREQ(s->find_attr(DW_AT_name)->value.strval, "S"); // strp read inline
    EXPECT_EQ(s->find_attr(DW_AT_byte_size)->value.constant, 8u);
    EXPECT_EQ(s->child->sibling, s->last_child);
    DW_DIE *var = s->sibling;
    ASSERT_EQ(var->tag, DW_TAG_variable);
    // Unit-relative references stay as read.
    EXPECT_EQ(var->find_attr(DW_AT_type)->value.reference, s->die_ref - second);
    // Lookup goes by section offset, as die_ref does, so a unit-relative value needs the unit's
    // offset added before it can be used here.
    EXPECT_EQ(r.di.find_die(s->die_ref), s);
    uint32_t addr = 0;
    ASSERT_TRUE(var->find_attr(DW_AT_location)->eval_locexpr(0, &addr));
    EXPECT_EQ(addr, 0x1000u);
    // The tree's size is the unit's bytes after its length field.
    EXPECT_EQ(cu->size(), cu->length + 4);
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
}

TEST(DwRead, BigEndianUnit) {
    DwarfBuilder b(true);
    struct_abbrevs(b);
    struct_unit(b, "a.c", 0);
    Reader r(b, true);
    ASSERT_EQ(r.di.units().size(), 1u);
    DW_DIE *var = r.di.units()[0]->cu_die()->child->sibling;
    uint32_t addr = 0;
    ASSERT_TRUE(var->find_attr(DW_AT_location)->eval_locexpr(0, &addr));
    EXPECT_EQ(addr, 0x00100000u); // bytes 00 10 00 00 in big-endian order
}

TEST(DwRead, UndeclaredCodeIsFatal) {
    DwarfBuilder b;
    b.decl(1, DW_TAG_compile_unit, true, {});
    b.end_table();
    b.begin_unit();
    b.code(1);
    // Code 7 is not in the table, so the reader cannot know which values follow it or where the
    // next entry starts. The expected result is an exit, not a dropped unit.
    b.code(7);
    b.null();
    b.end_unit();
    // Reads without Reader, whose capture would move the messages to a place where EXPECT_EXIT
    // could not match them. The DEBUG_INFO is made inside the lambda, so it exists only in the
    // process that exits.
    auto run = [&] {
        DEBUG_INFO di;
        DW_CURSOR info(b.info.data(), static_cast<uint32_t>(b.info.size()), false);
        DW_CURSOR abbrev(b.abbrev.data(), static_cast<uint32_t>(b.abbrev.size()), false);
        di.read(info, abbrev);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1),
                ">> application error: cannot find abbreviation table entry for code 0x7.*"
                "errors occurred while processing DWARF information");
}

// A unit whose body is given by the case, then a good unit that must still be read.
struct BadUnit {
    const char *what;
    void (*build)(DwarfBuilder &);
    const char *message;
};

// Uses code 1 of the table at offset 0, whatever the unit before it used. That code is declared
// with children, so a null entry must close the empty list.
void good_unit(DwarfBuilder &b) {
    b.begin_unit();
    b.code(1);
    b.str("ok.c");
    b.null();
    b.end_unit();
}

// clang-format off
const BadUnit bad_units[] = {
    {"form 0x80 from the file",
     [](DwarfBuilder &b) {
         // Version 2 with the abbreviation table at offset 8, the second one the test writes,
         // where code 1 has the form this case is about.
         b.begin_unit(2, 8);
         b.code(1);
         b.d4(0x12345678);
         b.end_unit();
     },
     "invalid attribute form 0x80"},
    {"DWARF version 5", [](DwarfBuilder &b) {
         b.begin_unit(5);
         b.d4(0);
         b.end_unit();
     },
     "DWARF version 5 of the unit at offset 0x00000000"},
    {"abbreviation offset outside the section", [](DwarfBuilder &b) {
         b.begin_unit(2, 0x7fffffff);
         b.code(1);
         b.end_unit();
     },
     "abbreviation table at offset 0x7fffffff"},
    {"entry cut by the unit end", [](DwarfBuilder &b) {
         b.begin_unit();
         b.code(1);
         b.d1('x'); // string without its NUL
         b.end_unit();
     },
     "truncated entry in the unit at offset 0x00000000"},
};
// clang-format on

// Cases print as what they show, so test names stay stable between runs.
void PrintTo(const BadUnit &c, std::ostream *os) { *os << c.what; }

class DwBadUnit : public testing::TestWithParam<BadUnit> {};

TEST_P(DwBadUnit, ReportedAndSkipped) {
    DwarfBuilder b;
    // This table takes 8 bytes, which puts the next one at offset 8: code, tag, children flag,
    // attribute, form, two zero bytes to end the declaration and one to end the table. Another
    // attribute here would break the case that names offset 8.
    b.decl(1, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}});
    b.end_table();
    // Table at offset 8: a compile unit whose form is one of the in-memory pointer forms.
    b.decl(1, DW_TAG_compile_unit, false, {{DW_AT_name, DW_FORM_type_ref}});
    b.end_table();
    GetParam().build(b);
    // Follows the bad unit in the same section, so it is found only if the reader steps over the
    // bad one by its length.
    good_unit(b);
    Reader r(b);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    ASSERT_EQ(r.di.units().size(), 1u) << r.err;
    EXPECT_STREQ(r.di.units()[0]->cu_die()->find_attr(DW_AT_name)->value.strval, "ok.c");
}

INSTANTIATE_TEST_SUITE_P(Cases, DwBadUnit, testing::ValuesIn(bad_units));

TEST(DwRead, SectionLevelFaultsEndReadingWithoutCrash) {
    struct Case {
        const char *what;
        std::vector<uint8_t> info;
        const char *message;
    } cases[] = {
        {"64-bit length marker", {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}, "64-bit DWARF unit"},
        {"length past the section",
         {0x00, 0x00, 0x00, 0x40, 2, 0, 0, 0, 0, 0, 4, 1, 'a', 0, 0},
         "runs past the"},
        {"header cut short", {0x03, 0, 0, 0, 2, 0, 0}, "truncated unit header"},
    };
    // No good unit follows in these cases, since a fault in the length or header leaves the start
    // of a next unit unknown. The second length is 0x40000000 against a section of 15 bytes. The
    // third is 3, which fits its 7-byte section exactly, so what must be noticed is that the
    // header needs more.
    for (const Case &c : cases) {
        DwarfBuilder b;
        b.decl(1, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}});
        b.end_table();
        b.info = c.info;
        Reader r(b);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    }
}

TEST(DwRead, FormsAndCodes) {
    DwarfBuilder b;
    // Code 0xFFFFFFFF must not size any table; data8 takes 8 bytes; indirect resolves.
    b.decl(0xffffffffu, DW_TAG_compile_unit, true,
           {{DW_AT_name, DW_FORM_indirect},
            {DW_AT_const_value, DW_FORM_data8},
            {DW_AT_language, DW_FORM_udata},
            {DW_AT_byte_size, DW_FORM_sdata},
            {DW_AT_location, DW_FORM_block4}});
    b.decl(300, DW_TAG_base_type, false, {{DW_AT_name, DW_FORM_string}});
    b.end_table();
    // Version 4, table offset 0 and address size 8. The address size is reported but does not end
    // the unit, as the cut entry further on is reported too.
    b.begin_unit(4, 0, 8);
    b.code(0xffffffffu);
    // DW_FORM_indirect stores the real form in the entry, just ahead of the value, so the string's
    // form code is written first.
    b.code(DW_FORM_string);
    b.str("x.c");
    b.d8(0x1122334455667788ull);
    b.code(0x12345);
    b.d1(0x7f);        // sdata -1
    b.d4(0xfffffff0u); // block4 longer than the section: clamped
    b.end_unit();
    Reader r(b);
    EXPECT_NE(r.err.find("address size 8"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("truncated entry"), std::string::npos) << r.err;

    DwarfBuilder g;
    g.decl(0xffffffffu, DW_TAG_compile_unit, true,
           {{DW_AT_name, DW_FORM_indirect},
            {DW_AT_const_value, DW_FORM_data8},
            {DW_AT_language, DW_FORM_udata},
            {DW_AT_byte_size, DW_FORM_sdata}});
    g.decl(300, DW_TAG_base_type, false, {{DW_AT_name, DW_FORM_string}});
    g.end_table();
    g.begin_unit(3);
    g.code(0xffffffffu);
    g.code(DW_FORM_string);
    g.str("x.c");
    g.d8(0x1122334455667788ull);
    g.code(0x12345);
    g.d1(0x7f);
    g.code(300);
    g.str("int");
    g.null();
    g.end_unit();
    Reader ok(g);
    ASSERT_EQ(ok.di.units().size(), 1u) << ok.err;
    DW_DIE *cu = ok.di.units()[0]->cu_die();
    EXPECT_EQ(cu->abbrev_code, 0xffffffffu);
    // The attribute keeps the form found in the entry, not DW_FORM_indirect, so code that goes by
    // the form picks the right value field.
    EXPECT_EQ(cu->find_attr(DW_AT_name)->form, DW_FORM_string);
    DW_DIE_ATTR *c8 = cu->find_attr(DW_AT_const_value);
    EXPECT_EQ(c8->value.constant, 0x55667788u);
    EXPECT_EQ(c8->high, 0x11223344u);
    EXPECT_EQ(cu->find_attr(DW_AT_language)->value.constant, 0x12345u);
    EXPECT_EQ(static_cast<int32_t>(cu->find_attr(DW_AT_byte_size)->value.constant), -1);
    EXPECT_STREQ(cu->child->find_attr(DW_AT_name)->value.strval, "int");
    EXPECT_EQ(cu->child->abbrev_code, 300u);
    EXPECT_NE(ok.err.find("DW_FORM_data8 not supported"), std::string::npos);
}

} // namespace

namespace {

TEST(DwNames, BuiltAndKnownNames) {
    EXPECT_STREQ(dw_tag_name(0x4086), "DW_TAG_loop");
    // An unknown tag gives null, unlike the attribute, form and address class names below, which
    // give a text instead; callers must test for it before printing.
    EXPECT_EQ(dw_tag_name(0x36), nullptr);
    // 0x2012 lies in the range DWARF leaves to users, 0x2000 to 0x3fff, so a name is built from
    // the number; 0x4000 is just past it and is invalid.
    EXPECT_STREQ(dw_attr_name(0x2012), "DW_AT_user_2012");
    EXPECT_STREQ(dw_attr_name(0x4000), "Invalid Attribute 0x00004000");
    EXPECT_STREQ(dw_form_name(0x85), "Invalid Form 0x00000085");
    EXPECT_STREQ(dw_aclass_name(32), "DW_AC_PTR32");
    EXPECT_STREQ(dw_aclass_name(7), "Invalid Address Class 0x00000007");
}

TEST(DwAbbrev, EmptyTableHasNoMap) {
    // A lone zero byte ends the table at once. The read succeeds and consumes that byte, but a
    // lookup is then a fatal error and not a null result.
    const uint8_t zero[] = {0};
    DW_CURSOR c(zero, 1, false);
    ABBREV_TABLE t;
    ASSERT_TRUE(t.read(c, 0));
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EXIT(t.find_decl(1), testing::ExitedWithCode(1),
                "ABBREV_TABLE::find_decl: decl_map is not available");
}

TEST(DwAbbrev, CodesKeptAndLookedUp) {
    DwarfBuilder b;
    b.decl(300, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}});
    b.decl(2, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}}); // equal, own code
    b.end_table();
    // 300 in LEB128: the low seven bits, 0x2c, with the continuation bit give 0xac, and 300 >> 7
    // gives 2.
    EXPECT_EQ(b.abbrev[0], 0xac);
    EXPECT_EQ(b.abbrev[1], 0x02);
    DW_CURSOR c(b.abbrev.data(), static_cast<uint32_t>(b.abbrev.size()), false);
    ABBREV_TABLE t;
    ASSERT_TRUE(t.read(c, 0));
    EXPECT_EQ(t.size(), b.abbrev.size());
    ASSERT_NE(t.find_decl(300), nullptr);
    ASSERT_NE(t.find_decl(2), nullptr);
    // Once a table has declarations, a code it lacks gives null, even the largest one.
    EXPECT_EQ(t.find_decl(301), nullptr);
    EXPECT_EQ(t.find_decl(0xffffffffu), nullptr);
}

// Each case: entries of one unit (after its compile unit) and the warnings they draw.
struct CheckCase {
    const char *what;
    void (*entries)(DwarfBuilder &);
    std::vector<const char *> warnings; // empty: no warning at all
};

// Declarations shared by the check cases.
void check_abbrevs(DwarfBuilder &b) {
    b.decl(1, DW_TAG_compile_unit, true, {});
    b.decl(2, DW_TAG_member, false, {{DW_AT_bit_offset, DW_FORM_data1}, {DW_AT_bit_size, DW_FORM_data1}});
    b.decl(3, DW_TAG_member, false, {{DW_AT_bit_offset, DW_FORM_data1}});
    b.decl(4, DW_TAG_structure_type, true, {{DW_AT_byte_size, DW_FORM_data1}});
    b.decl(5, DW_TAG_structure_type, false, {{DW_AT_declaration, DW_FORM_flag}});
    b.decl(6, DW_TAG_enumeration_type, false, {{DW_AT_byte_size, DW_FORM_data1}});
    b.decl(7, DW_TAG_array_type, true, {});
    b.decl(8, DW_TAG_subrange_type, false, {});
    b.decl(9, DW_TAG_pointer_type, false, {});
    // 0x39 is reported as not recognized, while DW_TAG_inlined_subroutine below is known but not
    // supported; the two must draw different messages.
    b.decl(10, 0x39, false, {});
    b.decl(11, DW_TAG_inlined_subroutine, false, {});
    b.decl(12, DW_TAG_variable, false, {});
    b.end_table();
}

// clang-format off
const CheckCase check_cases[] = {
    {"member with both bit attributes", [](DwarfBuilder &b) { b.code(4), b.d1(4), b.code(2), b.d1(1), b.d1(2), b.null(); }, {}},
    {"member with only the offset", [](DwarfBuilder &b) { b.code(4), b.d1(4), b.code(3), b.d1(1), b.null(); },
     {"missing DW_AT_bit_size attribute"}},
    {"struct declaration without size", [](DwarfBuilder &b) { b.code(5), b.d1(1); }, {}},
    {"enumeration of 8 bytes", [](DwarfBuilder &b) { b.code(6), b.d1(8); }, {}},
    {"enumeration of 9 bytes", [](DwarfBuilder &b) { b.code(6), b.d1(9); }, {"no integral type large enough"}},
    {"array with an enumeration dimension", [](DwarfBuilder &b) { b.code(7), b.code(8), b.code(6), b.d1(4), b.null(); },
     {"unsupported use of enumeration as array dimension"}},
    {"pointer without address class", [](DwarfBuilder &b) { b.code(9); },
     {"missing DW_AT_address_class attribute for DW_TAG_pointer_type"}},
    {"tags outside the set", [](DwarfBuilder &b) { b.code(10), b.code(11); },
     {"unrecognized tag 0x39", "unsupported tag 0x1d"}},
    {"variable without name", [](DwarfBuilder &b) { b.code(12); }, {"missing DW_AT_name attribute"}},
};
// clang-format on

// Cases print as what they show, so test names stay stable between runs.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.what; }

class DwCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(DwCheck, Warnings) {
    DwarfBuilder b;
    check_abbrevs(b);
    b.begin_unit();
    b.code(1);
    GetParam().entries(b);
    b.null();
    b.end_unit();
    Reader r(b);
    ASSERT_EQ(r.di.units().size(), 1u) << r.err;
    // An empty list is a check of its own: the read must write nothing at all, since the loop
    // below would pass without looking.
    if (GetParam().warnings.empty()) {
        EXPECT_EQ(r.err, "");
    }
    for (const char *w : GetParam().warnings)
        EXPECT_NE(r.err.find(w), std::string::npos) << w << " in: " << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err; // warnings never count as errors
}

INSTANTIATE_TEST_SUITE_P(Cases, DwCheck, testing::ValuesIn(check_cases));

} // namespace

namespace {

// Every cut of either section is reported or read; none crashes, hangs or reads outside.
TEST(DwRead, TruncatedSectionsAreReportedOrRead) {
    DwarfBuilder full;
    struct_abbrevs(full);
    struct_unit(full, "a.c", 0);
    // Starts just past DW_CUHSZ and stops one byte short of the whole. Each cut leaves the unit's
    // length larger than the bytes that remain, so the same message is expected each time.
    for (size_t n = DW_CUHSZ + 1; n < full.info.size(); ++n) {
        DwarfBuilder b = full;
        b.info.resize(n);
        Reader r(b);
        EXPECT_LE(r.di.units().size(), 1u);
        EXPECT_NE(r.err.find("runs past the"), std::string::npos) << n;
    }
    // Runs from an empty section up to one that lacks just its last byte. Without the closing zero
    // the table is unfinished, so even that cut must leave no unit.
    for (size_t n = 0; n < full.abbrev.size(); ++n) {
        DwarfBuilder b = full;
        b.abbrev.resize(n);
        Reader r(b);
        EXPECT_TRUE(r.di.units().empty()) << n;
        EXPECT_NE(r.err.find("application error"), std::string::npos) << n;
    }
}

} // namespace

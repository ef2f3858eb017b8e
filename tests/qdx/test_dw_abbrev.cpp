// Abbreviation declarations over the table's shared pairs, the table's text dump, and the
// forms of the attributes the system makes itself.

#include "dw_info.h"
#include "test_dw_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A read table: the cursor stays alive as long as the bytes.
struct ReadTable {
    DwarfBuilder b;
    ABBREV_TABLE t;
    void read() {
        // The cursor lives only for this call; the bytes it reads stay in b.
        DW_CURSOR c(b.abbrev.data(), static_cast<uint32_t>(b.abbrev.size()), false);
        // ASSERT_TRUE returns from read() alone, so after a failure the calling test still goes on
        // to its lookups.
        ASSERT_TRUE(t.read(c, 0));
    }
};

// Two declarations list the same two pairs in opposite order. Comparing addresses rather than
// values proves that the table holds one record per pair and that declarations only refer to it.
TEST(DwAbbrev, DeclarationsShareTheTablesPairs) {
    ReadTable r;
    r.b.decl(1, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref4}});
    r.b.decl(2, DW_TAG_member, false, {{DW_AT_type, DW_FORM_ref4}, {DW_AT_name, DW_FORM_string}});
    r.b.decl(3, DW_TAG_member, false, {{DW_AT_name, DW_FORM_strp}});
    r.b.end_table();
    r.read();
    ABBREV_TABLE &t = r.t;
    const ABBREV_DECL *v = t.find_decl(1), *m = t.find_decl(2), *s = t.find_decl(3);
    ASSERT_TRUE(v && m && s);
    // This returns the table's own record, whose address is the reference for the checks below.
    const ABBREV_ATTR *name = t.find_db_attribute(DW_AT_name, DW_FORM_string);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(v->attr_list.ref(0), name);
    EXPECT_EQ(m->attr_list.ref(1), name);
    EXPECT_EQ(v->attr_list.ref(1), m->attr_list.ref(0));
    EXPECT_NE(s->attr_list.ref(0), name); // one form differs: a pair of its own
    EXPECT_EQ(s->attr_list[0], (ABBREV_ATTR{DW_AT_name, DW_FORM_strp}));

    // A missing pair is none until added; adding twice gives the one record.
    EXPECT_EQ(t.find_db_attribute(DW_AT_name, DW_FORM_data1), nullptr);
    const ABBREV_ATTR *added = t.add_db_attribute(DW_AT_name, DW_FORM_data1);
    ASSERT_NE(added, nullptr);
    // Repeating the add must give the same address back, both for the pair just added and for one
    // that came in with the read declarations.
    EXPECT_EQ(t.add_db_attribute(DW_AT_name, DW_FORM_data1), added);
    EXPECT_EQ(t.find_db_attribute(DW_AT_name, DW_FORM_data1), added);
    EXPECT_EQ(t.add_db_attribute(DW_AT_name, DW_FORM_string), name);

    // Generated declarations take the same records.
    ABBREV_DECL *d = t.get_decl_template();
    d->tag = DW_TAG_base_type;
    d->add_attribute(DW_AT_name, DW_FORM_string);
    EXPECT_EQ(d->attr_list.ref(0), name);
    // From here the declaration is looked up as the last one in the table, not through the
    // template pointer.
    t.add_decl_template(true);
    EXPECT_EQ(t.decls().back().attr_list.ref(0), name);
}

// Pairs are ordered by attribute number and then by form. Declarations are equal when tag,
// children flag and attribute list agree, whatever their codes.
TEST(DwAbbrev, PairOrderAndDeclarationEquality) {
    struct {
        ABBREV_ATTR a, b;
        // The exact value is compared, not just the sign, so cmp has to return -1, 0 or 1.
        int want;
    } cases[] = {
        {{DW_AT_name, DW_FORM_string}, {DW_AT_name, DW_FORM_string}, 0},
        {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_addr}, -1}, // number first
        {{DW_AT_type, DW_FORM_addr}, {DW_AT_name, DW_FORM_string}, 1},
        {{DW_AT_name, DW_FORM_data1}, {DW_AT_name, DW_FORM_string}, 1}, // then the form
        {{0xffff, DW_FORM_addr}, {0x0001, 0xff}, 1},
    };
    // The last row sets 0xffff against 1: a signed 16-bit comparison would take 0xffff for -1 and
    // reverse the order, and its smaller form must not matter.
    for (const auto &c : cases)
        EXPECT_EQ(ABBREV_ATTR::cmp(&c.a, &c.b), c.want) << c.a.type << "," << int(c.a.form);

    ABBREV_TABLE t;
    // Both declarations belong to one table, so equal pairs added to them come from the same
    // place.
    ABBREV_DECL a(&t), b(&t);
    for (ABBREV_DECL *d : {&a, &b}) {
        d->tag = DW_TAG_variable;
        d->add_attribute(DW_AT_name, DW_FORM_string);
        d->add_attribute(DW_AT_type, DW_FORM_ref_addr);
    }
    a.abbrev_code = 1;
    b.abbrev_code = 300;
    EXPECT_TRUE(a == b); // codes are not compared
    // One byte each for code, tag and children flag, two for each of the two pairs and two for the
    // closing zeros: 9 in all.
    EXPECT_EQ(a.size(), 1u + 1 + 1 + 2 + 2 + 2);
    // Code 300 takes two ULEB128 bytes (0xac 0x02) where code 1 takes one, so the size is 10.
    EXPECT_EQ(b.size(), a.size() + 1);
    b.has_children = true;
    EXPECT_FALSE(a == b);
    // The flag is put back so that the next inequality can come only from the extra attribute.
    b.has_children = false;
    b.add_attribute(DW_AT_byte_size, DW_FORM_data1);
    EXPECT_FALSE(a == b);
}

TEST(DwAbbrev, DumpText) {
    ReadTable r;
    // Code 0x12c takes two bytes in the table, so the dump also shows that multi-byte codes are
    // read whole.
    r.b.decl(0x12c, DW_TAG_compile_unit, true,
             {{DW_AT_name, DW_FORM_string}, {DW_AT_VQ_VERSION, DW_FORM_data1}});
    // An unknown tag prints empty parentheses. Attribute 0x2100 lies in the DWARF user range and
    // gets a name made from its number, while 0x4000 is past that range and prints as invalid, as
    // does form 0x85.
    r.b.decl(2, 0x4090, false, {{0x2100, DW_FORM_block1}, {0x4000, 0x85}}); // names the table lacks
    // Without pairs only the three heading lines are printed.
    r.b.decl(3, DW_TAG_base_type, false, {});
    r.b.end_table();
    r.read();
    testing::internal::CaptureStdout();
    r.t.dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n"
              "Abbreviation Code  :  0x012c\n"
              "Tag                :  0x0011 (DW_TAG_compile_unit)\n"
              "Has Children       :  0x0001\n"
              "   DW_AT_name                    DW_FORM_string\n"
              "   DW_AT_VQ_VERSION              DW_FORM_data1\n"
              "\n"
              "Abbreviation Code  :  0x0002\n"
              "Tag                :  0x4090 ()\n"
              "Has Children       :  0x0000\n"
              "   DW_AT_user_2100               DW_FORM_block1\n"
              "   Invalid Attribute 0x00004000  Invalid Form 0x00000085\n"
              "\n"
              "Abbreviation Code  :  0x0003\n"
              "Tag                :  0x0024 (DW_TAG_base_type)\n"
              "Has Children       :  0x0000\n");

    // The blank line belongs to each declaration, so a table with none prints nothing at all.
    ABBREV_TABLE empty;
    testing::internal::CaptureStdout();
    empty.dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Each row names an attribute and the one form that default_form must choose for it. An attribute
// without a default ends the process.
TEST(DwDefaultForm, FormsOfTheAttributesTheSystemMakes) {
    // clang-format off
    struct { uint16_t at; uint8_t form; } cases[] = {
        {DW_AT_location, DW_FORM_block1}, {DW_AT_data_member_location, DW_FORM_block1},
        {DW_AT_frame_base, DW_FORM_block1}, {DW_AT_vtable_elem_location, DW_FORM_block1},
        {DW_AT_name, DW_FORM_string}, {DW_AT_producer, DW_FORM_string}, {DW_AT_symbol_name, DW_FORM_string},
        {DW_AT_byte_size, DW_FORM_data4}, {DW_AT_bit_offset, DW_FORM_data4}, {DW_AT_bit_size, DW_FORM_data4},
        {DW_AT_stmt_list, DW_FORM_data4}, {DW_AT_const_value, DW_FORM_data4},
        {DW_AT_upper_bound, DW_FORM_data4}, {DW_AT_address_class, DW_FORM_data4},
        {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_addr},
        {DW_AT_language, DW_FORM_data1}, {DW_AT_accessibility, DW_FORM_data1}, {DW_AT_encoding, DW_FORM_data1},
        {DW_AT_virtuality, DW_FORM_data1}, {DW_AT_VQ_VERSION, DW_FORM_data1},
        {DW_AT_containing_type, DW_FORM_ref_addr}, {DW_AT_friend, DW_FORM_ref_addr},
        {DW_AT_specification, DW_FORM_ref_addr}, {DW_AT_type, DW_FORM_ref_addr},
        {DW_AT_declaration, DW_FORM_flag}, {DW_AT_external, DW_FORM_flag}, {DW_AT_veneer, DW_FORM_flag},
        {DW_AT_coff_debug, DW_FORM_flag}, {DW_AT_trampoline, DW_FORM_flag},
    };
    // clang-format on
    for (const auto &c : cases) EXPECT_EQ(DW_DIE_ATTR::default_form(c.at), c.form) << dw_attr_name(c.at);

    // The call exits with code 1, so each one runs in a child process. The message gives the
    // number in decimal: 0x4000 appears as 16384. The explicit uint16_t values give the list a
    // single element type.
    for (uint16_t at : {uint16_t{DW_AT_sibling}, uint16_t{DW_AT_call}, uint16_t{0x4000}})
        EXPECT_EXIT(DW_DIE_ATTR::default_form(at), testing::ExitedWithCode(1),
                    "DW_DIE_ATTR::default_form: Unsupported attribute " + std::to_string(at) + "\n");
}

} // namespace

// The build-attribute model: every value form and scope read and written back, the
// writer's order and defaults, renumbering, the dumps, and damaged sections.

#include "CONTAINERS/xmlgen.h"
#include "attr_bytes.h"
#include "file_manager.h"

#include <cstdlib>
#include <functional>

using namespace attr_bytes;

namespace {

// Most tests follow one path: build section bytes with the attr_bytes helpers, open() them as part
// of an ARM object, inspect the table, and compare what written() gives back. The fixture owns f.
// A test may delete it and open another file in its place, as long as f then holds the new file or
// null for TearDown().
class AttrTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        dir = temp_path("attr");
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    }
    void TearDown() override {
        delete f;
        system(("rm -rf " + dir).c_str());
    }

    // Answers null when the object could not be written or opened again. The table is asked for
    // after open_with() has given section 4 its build-attribute type, since the section is stored
    // in the file as plain bytes.
    OF_BUILD_ATTR_TABLE *open(const std::string &bytes, bool big = false) {
        f = open_with(dir + "/in.o", bytes, big);
        if (!f) return nullptr;
        return f->get_build_attr_table();
    }
    // Writes the file and answers the bytes of its build-attribute section.
    std::string written() {
        // Uses EXPECT_EQ because ASSERT_EQ returns without a value and so cannot stand in a
        // function that returns a string.
        EXPECT_EQ(f->write((dir + "/out.o").c_str()), 0) << f->get_error_message();
        return attr_section_bytes(dir + "/out.o");
    }

    // The text dump of the table, through a managed file.
    std::string text_dump(OF_BUILD_ATTR_TABLE *t) {
        const std::string path = dir + "/dump.txt";
        MANAGED_FILE *mf = mf_open(path.c_str(), "w");
        t->dump(mf);
        // Closing comes before reading, so that the whole dump is in the file.
        mf_close(mf);
        return read_file(path);
    }

    std::string dir;
    OBJECT_FILE *f = nullptr;
};

// A Tag_compatibility value: the flag, then the vendor name.
std::string compat(uint32_t flag, const std::string &name) { return uleb(32) + uleb(flag) + str(name); }

TEST_F(AttrTest, ReadsEveryValueFormAndScope) {
    // Covers the value forms in one file-scope list: numbers (6 and 30), strings (5 and 4) and the
    // flag with a name (32). The value 300 takes two ULEB128 bytes, 0xAC and 0x02, so the reading
    // of longer numbers is checked too.
    const std::string file_list = list(1, uleb(6) + uleb(2) + uleb(5) + str("ARM7TDMI") + compat(1, "gnu") +
                                              uleb(4) + str("raw") + uleb(30) + uleb(300));
    // The index list is 1 and 3, to which list() adds the closing 0; the attribute, tag 10 with
    // value 2, comes after that.
    const std::string sections = list(2, uleb(10) + uleb(2), uleb(1) + uleb(3));
    const std::string symbols = list(3, uleb(12) + uleb(1), uleb(1) + uleb(3));
    const std::string gnu = list(1, uleb(33) + str("odd") + uleb(66) + uleb(5));
    // The single A in front is the format version, followed by the vendor subsections one after
    // the other.
    OF_BUILD_ATTR_TABLE *t = open("A" + vendor("aeabi", file_list + sections + symbols) + vendor("gnu", gnu));
    ASSERT_NE(t, nullptr);
    // Only tag 33 of "gnu" is unknown below 64; 66 is read silently as a number.
    EXPECT_EQ(f->get_error(), OFE_WARNING);
    EXPECT_STREQ(f->get_error_message(),
                 "unrecognized build attribute tag 0x21 encountered; compatibility with "
                 "other object files cannot be determined");
    ASSERT_EQ(t->vendor_scn_count(), 2u);
    OFBA_VENDOR_SCN *v = t->find_vendor_scn("aeabi");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->attr_list_count(), 3u);
    // A plain string attribute reports value 0, and a number reports a null string. Tag 32 fills
    // both and counts as a string. The last column is the wording for a value, null where there is
    // none, as for 300 under tag 30.
    struct {
        uint32_t tag;
        uint32_t value;
        const char *string;
        int kind;
        const char *text;
    } expect[] = {{6, 2, nullptr, OFBA_KIND_NUMBER, "ARM v4T"},
                  {5, 0, "ARM7TDMI", OFBA_KIND_STRING, nullptr},
                  {32, 1, "gnu", OFBA_KIND_STRING, nullptr},
                  {4, 0, "raw", OFBA_KIND_STRING, nullptr},
                  {30, 300, nullptr, OFBA_KIND_NUMBER, nullptr}};
    for (const auto &e : expect) {
        SCOPED_TRACE(e.tag);
        OFBA_ATTR *a = v->find_file_attr(e.tag);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->value(), e.value);
        EXPECT_STREQ(a->string(), e.string);
        EXPECT_EQ(a->value_kind(), e.kind);
        EXPECT_STREQ(a->value_text(), e.text);
    }
    EXPECT_STREQ(v->find_file_attr(6)->tag()->name, "Tag_CPU_arch");
    OFBA_ATTR_LIST *sl = v->find_section_list();
    ASSERT_NE(sl, nullptr);
    ASSERT_EQ(sl->section_count(), 2u);
    // The stored indexes 1 and 3 resolve through the object's own tables: sections .text and
    // .rodata here, symbols a and g below.
    EXPECT_STREQ(sl->get_section(0)->name(), ".text");
    EXPECT_STREQ(sl->get_section(1)->name(), ".rodata");
    OFBA_ATTR_LIST *yl = v->find_symbol_list();
    ASSERT_NE(yl, nullptr);
    ASSERT_EQ(yl->symbol_count(), 2u);
    EXPECT_STREQ(yl->get_symbol(0)->name(), "a");
    EXPECT_STREQ(yl->get_symbol(1)->name(), "g");
    // Unknown numbers take made-up records of their vendor; odd ones hold strings.
    OFBA_VENDOR_SCN *g = t->find_vendor_scn("gnu");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->tag_record(4), nullptr) << "the aeabi names belong to aeabi subsections";
    OFBA_ATTR *odd = g->find_file_attr(33);
    ASSERT_NE(odd, nullptr);
    // The made-up name carries the tag number in hexadecimal: 33 is 0x21, and 66 below is 0x42.
    EXPECT_STREQ(odd->tag()->name, "Tag_0x21");
    EXPECT_STREQ(odd->tag()->vendor, "gnu");
    EXPECT_STREQ(odd->string(), "odd");
    EXPECT_EQ(g->find_file_attr(66)->value(), 5u);
    // Looking up the made-up name gives the very record the attribute uses, not a second one.
    EXPECT_EQ(g->tag_record_by_name("Tag_0x42"), g->find_file_attr(66)->tag());
    EXPECT_STREQ(f->get_vendor(), "gnu");
    // The level is the value of tag 6 in the aeabi subsection, which applies because open_with()
    // sets EABI version 5.
    EXPECT_EQ(f->get_machine_db()->arm_db()->get_cpu_arch(), 2);

    // Written back sorted by tag, everything else as it was read.
    const std::string sorted_file = list(1, uleb(4) + str("raw") + uleb(5) + str("ARM7TDMI") + uleb(6) +
                                                uleb(2) + uleb(30) + uleb(300) + compat(1, "gnu"));
    EXPECT_EQ(written(), "A" + vendor("aeabi", sorted_file + sections + symbols) + vendor("gnu", gnu));
}

TEST_F(AttrTest, BigEndianLengthsFollowTheFile) {
    // The big flag goes to both helpers because both write a length. The list is 1 + 4 + 2 = 7
    // bytes long and the subsection 4 + 6 + 7 = 17, stored as 00 00 00 07 and 00 00 00 11. The
    // ULEB128 parts are the same in either byte order.
    const std::string bytes = "A" + vendor("aeabi", list(1, uleb(6) + uleb(8), "", true), true);
    OF_BUILD_ATTR_TABLE *t = open(bytes, true);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    EXPECT_EQ(f->get_machine_db()->arm_db()->get_cpu_arch(), 8);
    EXPECT_EQ(written(), bytes);
}

TEST_F(AttrTest, WriterSortsStablyAndDropsDefaults) {
    // Zero numbers, empty strings and a compatibility flag 0 without a name are defaults.
    const std::string file_list = list(1, uleb(9) + uleb(1) + uleb(8) + uleb(0) + uleb(5) + str("") +
                                              uleb(9) + uleb(2) + uleb(6) + uleb(3) + compat(0, ""));
    OF_BUILD_ATTR_TABLE *t = open("A" + vendor("aeabi", file_list));
    ASSERT_NE(t, nullptr);
    OFBA_ATTR_LIST *l = t->vendor_scn(0)->attr_list(0);
    // Equal tags keep their order in the sorted list.
    EXPECT_EQ(l->find_attr(9)->value(), 1u);
    // The second argument is the index where the search starts, so passing the one after the first
    // match finds the next attribute with the same tag.
    EXPECT_EQ(l->find_attr(9, l->find_attr(9)->index() + 1)->value(), 2u);
    EXPECT_EQ(l->find_attr(7), nullptr);
    // An attribute added after the sort moves into place on writing.
    OFBA_ATTR *late = l->new_attr();
    late->set_tag(7);
    late->set_value(65);
    // Tags 8, 5 and 32 hold defaults and are gone. Of the rest, 6 comes first, the late 7 goes
    // between, and the two 9s keep their values in the order 1, 2.
    EXPECT_EQ(written(), "A" + vendor("aeabi", list(1, uleb(6) + uleb(3) + uleb(7) + uleb(65) + uleb(9) +
                                                           uleb(1) + uleb(9) + uleb(2))));
}

TEST_F(AttrTest, EmptyTableDumpsNothingAndWritesTheVersion) {
    // One version byte makes a valid table without vendors. It must not be taken for a missing
    // one: the table exists, and writing gives the byte back.
    OF_BUILD_ATTR_TABLE *t = open("A");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->vendor_scn_count(), 0u);
    EXPECT_EQ(text_dump(t), "");
    EXPECT_EQ(written(), "A");
}

TEST_F(AttrTest, IndexesFollowRenumberingOfSectionsAndSymbols) {
    const std::string sections = list(2, uleb(10) + uleb(2), uleb(1) + uleb(2) + uleb(3));
    const std::string symbols = list(3, uleb(12) + uleb(1), uleb(1) + uleb(2) + uleb(3));
    OF_BUILD_ATTR_TABLE *t = open("A" + vendor("aeabi", sections + symbols));
    ASSERT_NE(t, nullptr);
    OFBA_VENDOR_SCN *v = t->vendor_scn(0);
    // A stored 0 refers to nothing and leaves the list at the next renumbering.
    v->find_section_list()->add_index(0);
    OF_SECTION_TABLE *st = f->get_section_table();
    // Removing .data and closing the gap moves .rodata from 3 to 2, so the list 1, 2, 3 becomes 1,
    // 2: the entry for the deleted section is dropped and the last one renumbered.
    st->delete_section(2);
    st->compact();
    OF_SYMBOL_TABLE *sy = f->get_symbol_table();
    sy->delete_symbol(2);
    sy->compact();
    // A new local symbol goes ahead of the global one when the table is locked.
    auto *late = static_cast<ELF_SYMBOL *>(sy->new_symbol());
    late->set_name("late");
    late->set_section(st->find_section(".text"));
    ASSERT_EQ(f->write((dir + "/out.o").c_str()), 0) << f->get_error_message();
    EXPECT_EQ(attr_section_bytes(dir + "/out.o"),
              "A" + vendor("aeabi", list(2, uleb(10) + uleb(2), uleb(1) + uleb(2)) +
                                        list(3, uleb(12) + uleb(1), uleb(1) + uleb(3))));
    delete f;
    // This time the file itself must hold the section under its build-attribute type, since
    // nothing changes the type after opening.
    f = OBJECT_FILE::open((dir + "/out.o").c_str());
    ASSERT_NE(f, nullptr);
    // The earlier v belonged to the deleted file and must be fetched again. Checking names as well
    // as numbers shows that the indexes still lead to the same sections and symbols.
    v = f->get_build_attr_table()->vendor_scn(0);
    EXPECT_STREQ(v->find_section_list()->get_section(0)->name(), ".text");
    EXPECT_STREQ(v->find_section_list()->get_section(1)->name(), ".rodata");
    EXPECT_STREQ(v->find_symbol_list()->get_symbol(0)->name(), "a");
    EXPECT_STREQ(v->find_symbol_list()->get_symbol(1)->name(), "g");
}

TEST_F(AttrTest, IndexAccessInAListOfAnotherScopeIsRefused) {
    // The second list has one section index and no attributes, so a refused symbol operation could
    // show up as a change in its index count.
    OF_BUILD_ATTR_TABLE *t = open("A" + vendor("aeabi", list(1, uleb(6) + uleb(2)) + list(2, "", uleb(1))));
    ASSERT_NE(t, nullptr);
    OFBA_ATTR_LIST *file_list = t->vendor_scn(0)->attr_list(0);
    OFBA_ATTR_LIST *section_list = t->vendor_scn(0)->attr_list(1);
    OF_SECTION *text = f->get_section_table()->get_section(1);
    OF_SYMBOL *a = f->get_symbol_table()->get_symbol(1);
    // Pairs the expected message with the call that should cause it. The file list refuses section
    // operations, and the section list refuses symbol operations.
    const std::pair<const char *, std::function<void()>> cases[] = {
        {"cannot access section index in a Tag_File attribute list", [&] { file_list->get_section(0); }},
        {"cannot add section index in a Tag_File attribute list", [&] { file_list->add_section(text); }},
        {"cannot delete section index in a Tag_File attribute list",
         [&] { file_list->delete_section_index(0); }},
        {"cannot access section indexes in a Tag_File attribute list", [&] { file_list->section_count(); }},
        {"cannot access symbol index in a Tag_Section attribute list", [&] { section_list->get_symbol(0); }},
        {"cannot add symbol index in a Tag_Section attribute list", [&] { section_list->add_symbol(a); }},
        {"cannot delete symbol index in a Tag_Section attribute list",
         [&] { section_list->delete_symbol_index(0); }},
        {"cannot access symbol indexes in a Tag_Section attribute list",
         [&] { section_list->symbol_count(); }},
    };
    for (const auto &c : cases) {
        // Clearing first makes sure that each case is judged by its own error and not by one left
        // from the case before.
        f->clear_error();
        c.second();
        EXPECT_EQ(f->get_error(), OFE_ILLEGAL);
        EXPECT_STREQ(f->get_error_message(), c.first);
    }
    EXPECT_EQ(section_list->index_count(), 1u) << "a refused edit changes nothing";
}

TEST_F(AttrTest, ArchitectureComesFromTheAttributeOnlyAfterEabiVersion4) {
    OF_BUILD_ATTR_TABLE *t = open("A" + vendor("aeabi", list(1, uleb(6) + uleb(4))));
    ASSERT_NE(t, nullptr);
    ARM_MACHINE_DB *db = f->get_machine_db()->arm_db();
    EXPECT_EQ(db->get_cpu_arch(), 4);
    // Lowering the version from 5 to 4 makes the database ignore the same attribute. The object
    // has no legacy token symbol either, so the answer falls to 0.
    db->set_eabi_version(4);
    EXPECT_EQ(db->get_cpu_arch(), 0);
}

TEST_F(AttrTest, DumpsListEveryPart) {
    // The tag 32 entry has flag 0 but a name, so it is not a default, and the dumps must show the
    // name without a number.
    const std::string aeabi = list(1, uleb(5) + str("4T") + uleb(6) + uleb(2) + uleb(8) + uleb(7)) +
                              list(2, uleb(32) + uleb(0) + str("gnu"), uleb(3));
    // The second subsection has a vendor name and no lists, which the text dump marks as (empty).
    OF_BUILD_ATTR_TABLE *t = open("A" + vendor("aeabi", aeabi) + vendor("gnu", ""));
    ASSERT_NE(t, nullptr);
    // The comparison is exact, down to column widths and trailing blanks. Value 7 of
    // Tag_ARM_ISA_use has no wording, so its line ends in two spaces, while value 2 of
    // Tag_CPU_arch is followed by its wording in parentheses.
    EXPECT_EQ(text_dump(t),
              "\n Build Attributes in \".attrs\"\n"
              "\n    Format Version:  'A'\n"
              "\n    <0>  Vendor Name:  \"aeabi\" (ABI for the ARM Architecture)\n"
              "\n         Tag_File:"
              "\n            Attributes:\n"
              "             Tag_CPU_name        4T\n"
              "             Tag_CPU_arch     2  (ARM v4T)\n"
              "             Tag_ARM_ISA_use  7  \n"
              "\n         Tag_Section:"
              "\n            Sections:\n"
              "             3  (.rodata)\n"
              "\n            Attributes:\n"
              "             Tag_compatibility    gnu\n"
              "\n    <1>  Vendor Name:  \"gnu\" (GNU Compilers and Tools (Free Software Foundation))\n"
              "\n            (empty)\n");
    std::string xml = print_to_string([&](FILE *fp) {
        XMLGEN x(fp);
        t->dump_xml(x);
    });
    for (const char *part : {"<format_version>0x41</format_version>", "<vendor_name>aeabi</vendor_name>",
                             "<tag>Tag_Section</tag>", "<id>0x3</id>", "<name>.rodata</name>",
                             "<string>gnu</string>", "<const>0x2</const>", "<vendor_name>gnu</vendor_name>"})
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
    // A compatibility flag 0 has no const element.
    EXPECT_EQ(xml.find("<const>0x0</const>"), std::string::npos) << xml;
}

// Damaged sections: what comes before the damage stays; an error is recorded; the kept
// part writes back into a section that reads without damage.
struct DAMAGE {
    // Becomes the last part of the test's name, so it must be unique and use letters, digits and
    // underscores.
    const char *name;
    std::string bytes;
    // The error expected after the first read. OFE_NONE marks input that is short but not damaged.
    OF_ERROR error;
    // Number of vendor subsections expected after the damaged read and again after the written
    // file is read back.
    uint32_t vendors_kept;
};

// An intact aeabi subsection of 17 bytes, put in front of a broken one to show that it survives.
std::string good() { return vendor("aeabi", list(1, uleb(6) + uleb(2))); }

// Rows that begin with good() keep that subsection and lose the broken one behind it. Rows with
// damage inside a list keep the subsection around it, so they count 1 as well. The numbers are
// chosen to miss by a definite amount: u32(20) claims 20 bytes where 8 remain, while u32(8) before
// gnux fits exactly and leaves no room for the closing zero of the name.
const DAMAGE damages[] = {
    {"subsection_length_0", "A" + good() + u32(0) + "gnu", OFE_CORRUPT, 1},
    {"subsection_longer_than_the_section", "A" + good() + u32(0x7FFFFFFF) + str("gnu"), OFE_CORRUPT, 1},
    {"subsection_past_the_end", "A" + good() + u32(20) + str("gnu"), OFE_CORRUPT, 1},
    {"subsection_shorter_than_its_length_field", "A" + good() + u32(2) + "xyz", OFE_CORRUPT, 1},
    {"length_field_cut_short", "A" + good() + "\x05", OFE_CORRUPT, 1},
    {"vendor_name_unterminated", "A" + good() + u32(8) + "gnux", OFE_CORRUPT, 1},
    {"list_length_0", "A" + vendor("gnu", uleb(1) + u32(0) + uleb(66) + uleb(1)), OFE_CORRUPT, 1},
    {"list_past_its_subsection", "A" + vendor("gnu", uleb(1) + u32(200) + uleb(66) + uleb(1)), OFE_CORRUPT,
     1},
    {"list_shorter_than_its_header", "A" + vendor("gnu", uleb(1) + u32(3) + uleb(66) + uleb(1)), OFE_CORRUPT,
     1},
    {"list_header_cut_short", "A" + vendor("gnu", uleb(1) + "\x01\x00"), OFE_CORRUPT, 1},
    {"unknown_scope", "A" + vendor("gnu", list(7, uleb(66) + uleb(1)) + list(1, uleb(66) + uleb(2))),
     OFE_WARNING, 1},
    {"string_unterminated", "A" + vendor("gnu", list(1, uleb(65) + "abc")), OFE_CORRUPT, 1},
    {"tag_runs_to_the_end", "A" + vendor("gnu", list(1, "\xff\xff")), OFE_CORRUPT, 1},
    {"number_runs_to_the_end", "A" + vendor("gnu", list(1, uleb(66) + "\xff\xff")), OFE_CORRUPT, 1},
    {"index_list_cut_short", "A" + vendor("gnu", uleb(2) + u32(6) + "\x81"), OFE_CORRUPT, 1},
    {"compatibility_cut_short", "A" + vendor("aeabi", list(1, uleb(32) + uleb(1) + "gn")), OFE_CORRUPT, 1},
    {"version_only", "A", OFE_NONE, 0},
    {"no_bytes", "", OFE_NONE, 0},
};

// Adds the parameter to the fixture, so each damage row runs with its own directory setup and file
// object.
class AttrDamageTest : public AttrTest, public ::testing::WithParamInterface<DAMAGE> {};

// Makes a full round: read the damaged bytes, check the error and what was kept, write the object,
// then read the result and check it again.
TEST_P(AttrDamageTest, KeepsWhatCameBefore) {
    const DAMAGE &d = GetParam();
    OF_BUILD_ATTR_TABLE *t = open(d.bytes);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(f->get_error(), d.error) << f->get_error_message();
    if (d.error == OFE_CORRUPT) {
        // The message must name the section by number and name, 4 being its place in the object
        // made by open_with().
        EXPECT_NE(std::string(f->get_error_message()).find("section 4 \".attrs\""), std::string::npos);
    }
    EXPECT_EQ(t->vendor_scn_count(), d.vendors_kept);
    // The error from the damaged read is cleared so that the write starts without it.
    f->clear_error();
    std::string out = written();
    delete f;
    f = OBJECT_FILE::open((dir + "/out.o").c_str());
    ASSERT_NE(f, nullptr);
    // Holds for the row without bytes too: even then the file read back must offer a table, with
    // no vendors in it.
    ASSERT_NE(f->get_build_attr_table(), nullptr);
    // Excludes corruption alone, so a warning would still be accepted.
    EXPECT_NE(f->get_error(), OFE_CORRUPT) << f->get_error_message();
    EXPECT_EQ(f->get_build_attr_table()->vendor_scn_count(), d.vendors_kept);
}

// The lambda names each case after its row, giving for example
// Sections/AttrDamageTest.KeepsWhatCameBefore/version_only.
INSTANTIATE_TEST_SUITE_P(Sections, AttrDamageTest, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<DAMAGE> &i) { return std::string(i.param.name); });

// Values and tags longer than 32 bits keep their low 32 bits.
TEST_F(AttrTest, LongUleb128KeepsTheLow32Bits) {
    // Eight ULEB128 bytes: the first holds 5, the last sets bit 49 (seven groups of seven bits
    // below it), and those between add nothing. The low 32 bits are therefore 5.
    const std::string long_value = "\x85\x80\x80\x80\x80\x80\x80\x01";
    // Seven bytes holding 0x42 and bit 42, which leaves tag 0x42, or 66, the same number as the
    // tag before it.
    const std::string long_tag = "\xc2\x80\x80\x80\x80\x80\x01";
    OF_BUILD_ATTR_TABLE *t = open("A" + vendor("gnu", list(1, uleb(66) + long_value + long_tag + uleb(9))));
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    OFBA_ATTR_LIST *l = t->vendor_scn(0)->attr_list(0);
    // Exactly two attributes show that the long forms were read to their last byte: stopping after
    // 32 bits would take the remaining bytes for further tags.
    ASSERT_EQ(l->attr_count(), 2u);
    EXPECT_EQ(l->attr(0)->value(), 5u);
    EXPECT_EQ(l->attr(1)->tag_number(), 0x42u);
    EXPECT_EQ(l->attr(1)->value(), 9u);
}

} // namespace

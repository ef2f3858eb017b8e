// VQ-COFF files made by an independent generator (vqcoff_fixtures/gen_vqcoff.py): every
// version in both byte orders reads with the fields the generator wrote, and writes back in
// its own byte order.

#include "test_support.h"

#include "COFF/coff_format.h"
#include "file_manager.h"
#include "of_build_attr.h"
#include "of_reloc.h"
#include "text_table.h"
#include "vqcoff/vqcoff_file.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The test body appends names such as "v2_be.coff" to this, so the trailing slash is needed.
const std::string gen_dir = std::string(TEST_BINARY_DIR) + "/fixtures/vqcoff/";

// The order string is used twice: as part of the fixture's file name and to choose the expected
// byte order, where "be" means big and anything else counts as little.
struct GenCase {
    int version;
    const char *order;
};

class VqcoffGenerated : public ObjmodelTest, public ::testing::WithParamInterface<GenCase> {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        // Installed before the test body runs, because the body expects OBJECT_FILE::open to hand
        // back a VQ-COFF object.
        VQCOFF_FILE::install();
    }
};

TEST_P(VqcoffGenerated, ReadsTheGeneratedFields) {
    const GenCase &c = GetParam();
    const std::string path = gen_dir + "v" + std::to_string(c.version) + "_" + c.order + ".coff";
    std::unique_ptr<OBJECT_FILE> f(OBJECT_FILE::open(path.c_str()));
    ASSERT_NE(f, nullptr) << path;
    VQCOFF_FILE *v = f->as_vqcoff();
    ASSERT_NE(v, nullptr);
    const bool big = std::string(c.order) == "be", v2 = c.version == 2;
    // Relies on the format version constants being consecutive: version 2 must equal OFV_VQCOFF_0
    // + 2.
    EXPECT_EQ(v->get_format_version(), OFV_VQCOFF_0 + c.version);
    // The order of the headers and the order of the target's data are separate properties: the
    // first follows the fixture, the second is little even in the "be" files.
    EXPECT_EQ(v->get_control_data_endian(), big ? OF_ENDIAN_BIG : OF_ENDIAN_LITTLE);
    EXPECT_EQ(v->get_endian(), OF_ENDIAN_LITTLE);
    EXPECT_EQ(v->get_machine(), OFM_ARM);
    EXPECT_EQ(v->get_time_stamp(), 0x12345678u);
    EXPECT_EQ(v->get_entry_point(), 0x100u);
    EXPECT_STREQ(v->get_compiler_version(), "1.234.x");

    VQCOFF_SECTION_TABLE *st = v->section_table();
    // Version 2 has one more section, the build attributes at index 2. The .bss section comes last
    // in either layout, so it is found from the count below.
    ASSERT_EQ(st->get_count(), v2 ? 4u : 3u);
    VQCOFF_SECTION *text = st->vqcoff_section(0);
    EXPECT_STREQ(text->name(), ".text");
    EXPECT_EQ(text->get_align(), 4u);
    EXPECT_TRUE(text->is_text());
    // Raw data keep the target's order whatever the headers' order.
    EXPECT_EQ(text->raw_data()->data()[0], 1);
    EXPECT_EQ(text->raw_data()->get_endian(), OF_ENDIAN_LITTLE);
    EXPECT_STREQ(st->get_section(1)->name(), v2 ? ".data_long_name" : ".data");
    OF_SECTION *bss = st->get_section(st->get_count() - 1);
    EXPECT_TRUE(bss->is_bss());
    EXPECT_EQ(bss->get_size(), 0x20u);

    OF_RELOC_TABLE *rt = text->get_reloc_table(0);
    ASSERT_NE(rt, nullptr);
    ASSERT_EQ(rt->get_count(), 1u);
    EXPECT_STREQ(rt->get_reloc(0)->type_name(), "R_RELLONG");
    EXPECT_EQ(rt->get_reloc(0)->get_offset(), 0x104u);
    EXPECT_STREQ(rt->get_reloc(0)->get_symbol_name(), "a_long_symbol_name");

    OF_SYMBOL_TABLE *syms = v->get_symbol_table();
    std::vector<std::string> names;
    // next_index steps over auxiliary entries, so each result can be dereferenced. A plain i++
    // would reach index 1, where get_symbol returns nullptr.
    for (uint32_t i = 0; i < syms->get_count(); i = syms->next_index(i))
        names.push_back(syms->get_symbol(i)->name());
    EXPECT_EQ(names, (std::vector<std::string>{".file", "_main", ".bf", ".ef", "a_long_symbol_name",
                                               "exactly8", "_undef"}));
    EXPECT_EQ(syms->get_symbol(1), nullptr); // the auxiliary entry of .file
    auto *main_fn = static_cast<VQCOFF_SYMBOL *>(syms->get_symbol(2));
    EXPECT_EQ(main_fn->aux_kind(), vq::AUX_FUNC);
    EXPECT_EQ(main_fn->get_size(), 8u);
    // In COFF this is the index of the entry that follows the whole function, so it lies past
    // _main at 2, .bf at 4 and .ef.
    EXPECT_EQ(main_fn->aux32(vq::X_ENDNDX), 8u);
    auto *bf = static_cast<VQCOFF_SYMBOL *>(syms->get_symbol(4));
    EXPECT_EQ(bf->aux_kind(), vq::AUX_BLOCK);
    EXPECT_EQ(bf->aux16(vq::X_LNNO), 10u);
    EXPECT_EQ(bf->aux16(vq::X_LCNT), 2u);
    auto *file = static_cast<VQCOFF_SYMBOL *>(syms->get_symbol(0));
    // The auxiliary entry after .file differs in kind between versions, but the symbol must be
    // classed as a file either way.
    EXPECT_EQ(file->aux_kind(), v2 ? vq::AUX_SCN : vq::AUX_FILE);
    EXPECT_EQ(file->get_type(), OFST_FILE);

    // Lines: the .bf's first line plus the entry's line, minus one.
    VQCOFF_LNNO_TABLE *lines = text->lnno_table();
    EXPECT_EQ(lines->func_lnno_count(main_fn), 2u);
    TEXT_TABLE t;
    lines->fill_table(t);
    const std::string dump = capture(stdout, [&] { t.print(stdout); });
    EXPECT_NE(dump.find("_main     0x00000100    10"), std::string::npos) << dump;
    EXPECT_NE(dump.find("0x00000104    11"), std::string::npos) << dump;

    if (v2) {
        auto *ba = st->vqcoff_section(2)->build_attr_table();
        ASSERT_NE(ba->find_vendor_scn("aeabi"), nullptr);
        OFBA_ATTR *arch = ba->find_vendor_scn("aeabi")->find_file_attr(6);
        ASSERT_NE(arch, nullptr);
        EXPECT_EQ(arch->value(), 4u);
    }
    // Asked only after the tables have been read, so that an error raised by one of those reads
    // shows up here.
    EXPECT_FALSE(v->has_error()) << v->get_error_message();

    // Written back in the same control-data order; a copy of the copy is identical.
    const std::string c1 = temp_path("vq_gen1"), c2 = temp_path("vq_gen2");
    ASSERT_EQ(v->write(c1.c_str()), 0) << v->get_error_message();
    EXPECT_FALSE(v->has_error()) << v->get_error_message();
    const std::string first = read_file(c1);
    // Guards the two byte accesses below.
    ASSERT_GE(first.size(), 2u);
    const uint8_t magic = c.version == 0 ? 0x97 : c.version == 1 ? 0xC1 : 0xC2;
    // The magic is a 16-bit value with a zero high byte: version 1 starts with C1 00 in
    // little-endian order and 00 C1 in big-endian order.
    EXPECT_EQ(static_cast<uint8_t>(first[big ? 1 : 0]), magic);
    EXPECT_EQ(static_cast<uint8_t>(first[big ? 0 : 1]), 0);
    std::unique_ptr<OBJECT_FILE> again(OBJECT_FILE::open(c1.c_str()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->get_control_data_endian(), big ? OF_ENDIAN_BIG : OF_ENDIAN_LITTLE);
    ASSERT_EQ(again->write(c2.c_str()), 0);
    EXPECT_FALSE(again->has_error()) << again->get_error_message();
    // The second copy is compared with the first and not with the fixture, so the writer may lay a
    // file out differently from the generator as long as its own output is stable.
    EXPECT_EQ(read_file(c2), first);
    // A failed ASSERT above returns early and skips these removals.
    remove(c1.c_str());
    remove(c2.c_str());
}

INSTANTIATE_TEST_SUITE_P(Generated, VqcoffGenerated,
                         ::testing::Values(GenCase{0, "le"}, GenCase{0, "be"}, GenCase{1, "le"},
                                           GenCase{1, "be"}, GenCase{2, "le"}, GenCase{2, "be"}),
                         [](const ::testing::TestParamInfo<GenCase> &i) {
                             // Gives names such as v0_le. GoogleTest wants them unique and made of
                             // letters, digits and underscores.
                             return "v" + std::to_string(i.param.version) + "_" + i.param.order;
                         });

} // namespace

/*
 * Checks what the ARM machine database adds to the generic ELF model: names for flags, types and
 * OS ABIs, treatment of special sections, the architecture level, and the dump of the EABI
 * version. The fixture creates an empty ARM ELF object and keeps three views of it: the generic
 * file, its ELF interface and its ARM database. What a test sets through one view it often checks
 * through another. The last test compiles a source file and runs the ofdump program, so it is
 * skipped without the ARM compiler.
 */
#include "elf/elf_file.h"
#include "elf/elf_segment.h"
#include "of_machine_db.h"
#include "of_symbol.h"
#include "test_support.h"

#include <cstdlib>

namespace {

class ArmMachineDbTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        // The ELF format has to be registered before create() can make an object of it.
        ELF_FILE::install();
        f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
        e = f->elf_interface();
        db = f->get_machine_db()->arm_db();
        ASSERT_NE(db, nullptr);
    }
    // Deletes just the file; e and db were obtained from it and are not deleted separately.
    void TearDown() override { delete f; }

    OBJECT_FILE *f = nullptr;
    ELF_FILE *e = nullptr;
    ARM_MACHINE_DB *db = nullptr;
};

TEST_F(ArmMachineDbTest, FlagNames) {
    db->set_eabi_version(5);
    e->eh_add_flags(0x00800000);
    // The EABI version sits in the top byte: 5 << 24 is 0x05000000, and the added 0x00800000 makes
    // 0x05800000.
    EXPECT_EQ(e->eh_flags(), 0x05800000u);
    EXPECT_EQ(db->get_eabi_version(), 5u);
    // The version field is named once, at its lowest set bit.
    EXPECT_STREQ(e->e_flag_name(0x01000000, true), "EF_ARM_EABI (0x05)");
    // Version 5 sets bits 0x01000000 and 0x04000000, and the higher one gets an empty name so that
    // a walk over the bits prints the version once.
    EXPECT_STREQ(e->e_flag_name(0x04000000, true), "");
    EXPECT_STREQ(e->e_flag_name(0x00800000, true), "EF_ARM_BE8");
    EXPECT_STREQ(e->e_flag_name(0x00000200, true), "");
    EXPECT_STREQ(e->osabi_name(64, true), "ELFOSABI_ARM_AEABI");
    EXPECT_STREQ(e->osabi_name(0, true), "ELFOSABI_NONE");
    e->set_uses_versioning(true);
    EXPECT_EQ(e->eh_osabi(), 64u);
    EXPECT_TRUE(e->uses_versioning());
    auto *s = static_cast<ELF_SECTION *>(f->get_section_table()->new_section(".text"));
    EXPECT_STREQ(s->sh_type_name(0x6FFFFFFF), "SHT_ARM_versym");
    EXPECT_STREQ(s->sh_type_name(0x70000003), "SHT_ARM_ATTRIBUTES");
    EXPECT_STREQ(s->sh_flag_name(0x80000000), "SHF_COMDEF");
    // An unknown section flag gets a name made from its number, while an unknown file flag above
    // gives an empty string.
    EXPECT_STREQ(s->sh_flag_name(0x8), "SHF_0x00000008");
    ELF_SEGMENT *g = e->segment_table()->new_segment();
    EXPECT_STREQ(g->get_flag_name(0x80000000), "PF_ARM_ENTRY");
    EXPECT_STREQ(g->get_flag_name(4), "PF_R");
}

TEST_F(ArmMachineDbTest, SpecialSectionsAndNames) {
    OF_SECTION_TABLE *st = f->get_section_table();
    auto *exidx = static_cast<ELF_SECTION *>(st->new_section(".ARM.exidx.text.main"));
    EXPECT_EQ(exidx->sh_type(), 0x70000001u);
    // 0x82 is SHF_ALLOC (0x2) with SHF_LINK_ORDER (0x80), which ties the order of the table to the
    // section in sh_link.
    EXPECT_EQ(exidx->sh_flags(), 0x82u);
    EXPECT_EQ(exidx->shdr()->sh_entsize, 8u);
    auto *attrs = static_cast<ELF_SECTION *>(st->new_section(".build.attributes"));
    EXPECT_STREQ(attrs->name(), ".ARM.attributes");
    EXPECT_EQ(attrs->sh_type(), 0x70000003u);
    auto *versym = static_cast<ELF_SECTION *>(st->new_section(".gnu.version"));
    EXPECT_STREQ(versym->name(), ".ARM_versym");
    EXPECT_EQ(versym->sh_type(), 0x6fffffffu);
    // Locking renames the unwinding sections to their canonical names and keeps the index
    // link of the unwinding table on its code section when sections move.
    auto *gone = static_cast<ELF_SECTION *>(st->new_section(".data"));
    auto *text = static_cast<ELF_SECTION *>(st->new_section(".text.main"));
    auto *rel = static_cast<ELF_SECTION *>(st->new_section(".rel.ARM.exidx.text.main"));
    exidx->shdr()->sh_link = text->index();
    rel->shdr()->sh_info = exidx->index();
    // The deleted section was added before text and rel, so closing the gap can move both. The
    // checks below compare with index() read after locking, not with numbers saved earlier.
    st->delete_section(gone->index());
    ASSERT_EQ(f->set_state(OFS_LOCKED), 0) << f->get_error_message();
    EXPECT_STREQ(exidx->name(), ".ARM.exidx");
    EXPECT_STREQ(rel->name(), ".rel.ARM.exidx");
    EXPECT_EQ(exidx->sh_link(), text->index());
    EXPECT_EQ(rel->sh_info(), exidx->index());
    EXPECT_EQ(st->get_section(text->index()), text);
}

TEST_F(ArmMachineDbTest, ArchitectureFromLegacyTokens) {
    OF_SYMBOL_TABLE *symbols = f->get_symbol_table();
    OF_SYMBOL *s = symbols->new_symbol();
    s->set_name("BuildAttributes$ARM_ISAv6$THUMB_ISAv3$VFPv2");
    EXPECT_TRUE(db->has_legacy_isa_token("VFPv2"));
    // Tokens match whole: ARM_ISA is just the beginning of ARM_ISAv6. The level 6 below agrees
    // with the ARM token, not with the 3 of the THUMB one.
    EXPECT_FALSE(db->has_legacy_isa_token("ARM_ISA"));
    EXPECT_EQ(db->get_cpu_arch(), 6);
    OBJECT_FILE *plain = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    // With no such symbol in the object the level is 0.
    EXPECT_EQ(plain->get_machine_db()->arm_db()->get_cpu_arch(), 0);
    delete plain;
}

TEST_F(ArmMachineDbTest, DumpShowsTheEabiVersionOnce) {
    if (system("arm-none-eabi-gcc --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "arm-none-eabi-gcc not installed";
    std::string dir = temp_path("armdb");
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    write_file(dir + "/t.c", "int f(int x) { return x + 1; }\n");
    ASSERT_EQ(system(("arm-none-eabi-gcc -c -mbig-endian -mbe8 " + dir + "/t.c -o " + dir + "/t.o").c_str()),
              0);
    std::string cmd = std::string(TEST_BINARY_DIR) + "/tests/tools/ofdump " + dir + "/t.o";
    std::string text, xml;
    // The same command runs twice, and the address of the string being filled decides whether
    // --xml is added.
    for (auto *out : {&text, &xml}) {
        FILE *p = popen((cmd + (out == &xml ? " --xml" : "")).c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
        pclose(p);
    }
    size_t at = text.find("    ELF e_flag:          EF_ARM_EABI (0x05)");
    ASSERT_NE(at, std::string::npos) << text;
    // Forty characters on lies past the start of the name just found, so a further hit would be a
    // second listing of the version.
    EXPECT_EQ(text.find("EF_ARM_EABI", at + 40), std::string::npos);
    EXPECT_NE(xml.find("<e_flags>\n         <flag>EF_ARM_EABI (0x05)</flag>\n      </e_flags>"),
              std::string::npos)
        << xml.substr(0, 1200);
    EXPECT_NE(xml.find("<sh_type>SHT_ARM_ATTRIBUTES</sh_type>"), std::string::npos);
    system(("rm -rf " + dir).c_str());
}

} // namespace

// Symbol version indexes belong to their symbols: they follow the dynamic symbol table
// through every reordering and show in the dumps.
#include "elf/elf_symbol.h"
#include "test_relro_support.h"

#include <vector>

namespace {

const char *versioned_source = "extern int ext_value;\n"
                               "int data1 = 5;\n"
                               "int *pointer = &data1;\n"
                               "int get(void) { return *pointer + ext_value; }\n";

class VersymTest : public SharedObjectTest {
protected:
    std::string versioned_so() {
        write_file(dir + "/ver.map", "VERS_1 { global: data1; get; local: *; };\n");
        return arm_so(versioned_source, "--version-script=" + dir + "/ver.map");
    }
};

// The dynamic symbols with their locals behind the globals: the copy puts the locals first
// again, and every symbol, relocation and hash chain keeps its version.
TEST_F(VersymTest, ReorderedDynamicSymbolsKeepTheirVersions) {
    if (!have_kit()) GTEST_SKIP() << "arm-none-eabi-ld not installed";
    std::string so = versioned_so();
    std::string unsorted = patch("unsort-dynsym", so);
    std::string view = "readelf -W -V --dyn-syms ";
    // Relocations by the symbol names they give (the copy may order them differently).
    std::string relocs = "readelf -W -r ";
    auto sorted = [](const std::string &cmd) { return sh(cmd + " | sort"); };
    ASSERT_NE(sh(view + so), sh(view + unsorted));
    std::string out = dir + "/copy.so", log;
    ASSERT_EQ(copy(unsorted, out, &log), 0) << log;
    EXPECT_EQ(sh(view + so), sh(view + out));
    EXPECT_EQ(sorted(relocs + so), sorted(relocs + out));
    EXPECT_NE(sh(view + out).find("data1@@VERS_1"), std::string::npos);
    EXPECT_EQ(sh("readelf -W -I " + out + " 2>&1").find("corrupt"), std::string::npos);
}

TEST_F(VersymTest, XmlDumpShowsTheVersionIndexOfDynamicSymbols) {
    if (!have_kit()) GTEST_SKIP() << "arm-none-eabi-ld not installed";
    std::string xml = sh(std::string(TEST_BINARY_DIR) + "/tests/tools/ofdump " + versioned_so() + " --xml");
    // The full records of data1: the dynamic one first, then the static one.
    std::vector<std::string> records;
    for (size_t at = xml.find("<elf32_sym>"); at != std::string::npos; at = xml.find("<elf32_sym>", at + 1)) {
        std::string r = xml.substr(at, xml.find("</elf32_sym>", at) - at);
        if (r.find("<st_name_string>data1<") != std::string::npos &&
            r.find("<st_value>") != std::string::npos)
            records.push_back(r);
    }
    ASSERT_EQ(records.size(), 2u) << xml;
    // Version 2 is VERS_1; the static symbol table has no versions.
    EXPECT_NE(records[0].find("<st_veridx>0x2</st_veridx>"), std::string::npos) << records[0];
    EXPECT_EQ(records[1].find("st_veridx"), std::string::npos) << records[1];
}

TEST(VersionIndexNames, ReservedHiddenAndPlainIndexes) {
    const struct {
        uint32_t index;
        const char *name;
    } rows[] = {
        {0, "VER_NDX_LOCAL"},       {1, "VER_NDX_GLOBAL"},         {0x8001, "VER_NDX_GLOBAL"}, {2, "2"},
        {0x8003, "3 (deprecated)"}, {0xFF01, "VER_NDX_ELIMINATE"}, {0xFF05, "VER_NDX_0xff05"}};
    for (const auto &r : rows) EXPECT_STREQ(ELF_SYMBOL::ver_ndx_name(r.index), r.name) << r.index;
}

} // namespace

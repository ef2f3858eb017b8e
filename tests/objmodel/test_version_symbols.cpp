// Dynamic symbols and their versions: the definition or requirement a symbol names, the
// names the dumps give it, and the renumbering of versions when the symbols are written.
#include "elf/elf_dynamic_db.h"
#include "elf/elf_section.h"
#include "elf/elf_symbol.h"
#include "elf/elf_version.h"
#include "test_support.h"
#include "text_table.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string fixtures = std::string(TEST_BINARY_DIR) + "/fixtures/dyn/";
const std::string tools = std::string(TEST_BINARY_DIR) + "/tests/tools/";

bool have_fixtures() { return !read_file(fixtures + "prog").empty(); }

class VersionSymbolTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        dir = temp_path("versym_names");
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }
    std::string dir;
};

// readelf's dynamic symbol names by index, with their versions ("value@@LIBA_2.0").
std::map<uint32_t, std::string> readelf_names(const std::string &path) {
    std::map<uint32_t, std::string> out;
    std::istringstream in(command_output("readelf -W --dyn-syms " + path));
    for (std::string line; std::getline(in, line);) {
        unsigned index;
        char name[128] = "";
        if (sscanf(line.c_str(), " %u: %*x %*u %*s %*s %*s %*s %127s", &index, name) == 2) out[index] = name;
    }
    return out;
}

// Every versioned dynamic symbol of the fixtures names its version as readelf does:
// definitions with "@@" (default) or "@" (hidden), requirements with "@".
TEST_F(VersionSymbolTest, SymbolsNameTheirVersionsAsReadelfDoes) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    for (const char *name : {"liba.so", "libb.so", "prog"}) {
        SCOPED_TRACE(name);
        const std::string path = fixtures + name;
        const auto listed = readelf_names(path);
        OBJECT_FILE *f = OBJECT_FILE::open(path.c_str());
        ASSERT_NE(f, nullptr);
        ELF_SYMBOL_TABLE *t =
            static_cast<ELF_SECTION *>(f->get_section_table()->find_section(".dynsym"))->symbol_table();
        uint32_t versioned = 0;
        for (uint32_t i = 1; i < t->get_count(); i++) {
            auto *s = static_cast<ELF_SYMBOL *>(t->get_symbol(i));
            const std::string want = listed.at(i);
            const bool defined = s->get_kind() == OFSK_DEFINED;
            if (want.find('@') == std::string::npos) {
                EXPECT_EQ(s->defined_version() || s->needed_version(), false) << want;
                continue;
            }
            versioned++;
            EXPECT_EQ(defined ? s->defined_version_name() : s->needed_version_name(), want);
            EXPECT_EQ(defined ? s->needed_version() : nullptr, nullptr) << "a definition needs nothing";
            EXPECT_STREQ(defined ? "" : s->defined_version_name(), "");
            // The symbol's information cells show it.
            TEXT_TABLE cells;
            s->fill_info_table(cells);
            const std::string shown = print_to_string([&](FILE *fp) { cells.print(fp); });
            EXPECT_NE(shown.find(std::string(defined ? "Version Defined:" : "Version Needed:")),
                      std::string::npos)
                << shown;
            EXPECT_NE(shown.find(want), std::string::npos) << shown;
        }
        EXPECT_GT(versioned, 0u);
        EXPECT_FALSE(f->has_error()) << f->get_error_message();
        delete f;
    }
}

// A copy numbers the requirements again in table order; each symbol's version follows its
// requirement, so readelf gives every symbol the same version name.
TEST_F(VersionSymbolTest, CopiesNumberRequirementsInTableOrder) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    const std::string in = fixtures + "libb.so", out = dir + "/libb.so";
    const std::string before = command_output("readelf -W -V " + in);
    // The linker numbers LIBA_2.0 before LIBA_1.0, which comes first in the table.
    ASSERT_NE(before.find("Name: LIBA_1.0  Flags: none  Version: 3"), std::string::npos) << before;
    ASSERT_EQ(system((tools + "ofcopy " + in + " " + out + " 2>/dev/null").c_str()), 0);
    const std::string after = command_output("readelf -W -V " + out);
    EXPECT_NE(after.find("Name: LIBA_1.0  Flags: none  Version: 2"), std::string::npos) << after;
    EXPECT_NE(after.find("Name: LIBA_2.0  Flags: none  Version: 3"), std::string::npos) << after;
    EXPECT_EQ(readelf_names(in), readelf_names(out));
}

// Versions made in memory: without definitions the requirements start at 2; symbol
// indexes follow their versions with the hidden bit kept, indexes no version carries
// become 0, and the reserved ones stay.
TEST_F(VersionSymbolTest, RenumberingMovesSymbolIndexes) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    f->set_file_type(OFT_SHARED_OBJECT);
    f->as_elf()->set_uses_versioning(true);
    ASSERT_TRUE(f->as_elf()->uses_versioning());
    ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
    ELF_VERNEED_TABLE *needs = db->verneed_table();
    ASSERT_NE(needs, nullptr);
    ELF_VERNEED_ENTRY *r = needs->new_entry();
    r->set_file("liba.so");
    ELF_VERNAUX_ENTRY *first = r->new_aux(), *second = r->new_aux();
    first->set_name("A_1");
    second->set_name("A_2");
    first->set_other(7);
    second->set_other(5);
    db->versym_section();
    const struct {
        const char *name;
        uint16_t before, after;
    } cases[] = {{"a", 7, 2}, {"b", 0x8005, 0x8003}, {"c", 9, 0},          {"d", 0x8009, 0x8000},
                 {"e", 1, 1}, {"f", 0, 0},           {"g", 0xFF01, 0xFF01}};
    std::vector<ELF_SYMBOL *> symbols;
    for (const auto &c : cases) {
        auto *s = static_cast<ELF_SYMBOL *>(db->dynsym_table()->new_symbol());
        s->set_name(c.name);
        s->set_binding(OFSB_GLOBAL);
        s->set_version_index(c.before);
        symbols.push_back(s);
    }
    const std::string path = dir + "/made.so";
    ASSERT_EQ(f->write(path.c_str()), 0) << f->get_error_message();
    EXPECT_EQ(first->get_other(), 2u);
    EXPECT_EQ(second->get_other(), 3u);
    for (size_t i = 0; i < symbols.size(); i++)
        EXPECT_EQ(symbols[i]->get_version_index(), cases[i].after) << cases[i].name;
    EXPECT_EQ(symbols[0]->needed_version(), first);
    EXPECT_STREQ(symbols[0]->needed_version_name(), "a@A_1");
    EXPECT_STREQ(symbols[1]->needed_version_name(), "b@A_2");
    EXPECT_EQ(symbols[2]->needed_version(), nullptr);
    const std::string listed = command_output("readelf -W -V " + path + " 2>/dev/null");
    EXPECT_NE(listed.find("Name: A_1  Flags: none  Version: 2"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Name: A_2  Flags: none  Version: 3"), std::string::npos) << listed;
    delete f;
}

} // namespace

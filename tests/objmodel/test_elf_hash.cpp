/*
 * Exercises the ELF symbol hash: the hash function and bucket sizing, the table built when a new
 * file is written, lookups in a linker's table, and tables with damaged chains. The fixture's
 * helper creates symbols and a .hash section linked to their table; writing the file then fills
 * the section in. Only the damage test skips writing and puts its own words straight into the
 * section's raw data. Each test works in a temporary directory that TearDown removes.
 */
#include "CONTAINERS/xmlgen.h"
#include "elf/elf_hash.h"
#include "elf/elf_symbol.h"
#include "file_manager.h"
#include "of_symbol.h"
#include "test_support.h"

#include <cstdlib>

namespace {

class ElfHashTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        dir = temp_path("elfh");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its directory.
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }

    // A new file with the named symbols in .symtab and a .hash section over it.
    ELF_SECTION *make(OBJECT_FILE *f, const std::vector<std::string> &names) {
        OF_SECTION *text = f->get_section_table()->new_section(".text");
        OF_SYMBOL_TABLE *symbols = f->get_symbol_table();
        for (const std::string &n : names) {
            auto *s = static_cast<ELF_SYMBOL *>(symbols->new_symbol());
            s->set_name(n.c_str());
            s->set_section(text);
            s->set_binding(OFSB_GLOBAL);
        }
        auto *h = static_cast<ELF_SECTION *>(f->get_section_table()->new_section(".hash"));
        // The hash section holds only symbol indexes, so sh_link must name the symbol table they
        // refer to. The line comes after the symbols are made.
        h->shdr()->sh_link = static_cast<ELF_SYMBOL_TABLE *>(symbols)->section()->index();
        return h;
    }

    std::string dir;
};

TEST_F(ElfHashTest, HashFunctionAndBucketCounts) {
    EXPECT_EQ(ELF_SYMBOL_HASH::elf_hash(""), 0u);
    EXPECT_EQ(ELF_SYMBOL_HASH::elf_hash("printf"), 0x077905a6u);
    // Each step shifts the hash left four bits and adds a byte: 0x65, 0x6c8, 0x6ce9, 0x6cf04. The
    // value is too short to reach the folding of the top four bits, which the longer "printf"
    // does.
    EXPECT_EQ(ELF_SYMBOL_HASH::elf_hash("exit"), 0x0006cf04u);
    // Bytes above 0x7F count as unsigned.
    EXPECT_EQ(ELF_SYMBOL_HASH::elf_hash("\xff"), 0xffu);
    // Pairs of symbol count and expected bucket count. The result is not always the next prime
    // above the count: 7 stays 7, while 8 goes up to 11.
    const std::pair<uint32_t, uint32_t> counts[] = {{0, 0}, {1, 1},  {2, 2},  {4, 5},
                                                    {7, 7}, {8, 11}, {24, 29}};
    for (const auto &c : counts) EXPECT_EQ(ELF_SYMBOL_HASH::bucket_count_for(c.first), c.second) << c.first;
}

TEST_F(ElfHashTest, BuiltWhenTheFileLocks) {
    for (const std::vector<std::string> &names : {std::vector<std::string>{},
                                                  {"alpha", "beta", "gamma"},
                                                  {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}}) {
        OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
        ELF_SECTION *h = make(f, names);
        ASSERT_EQ(f->write((dir + "/h.o").c_str()), 0);
        EXPECT_FALSE(f->has_error()) << f->get_error_message();
        ELF_SYMBOL_HASH *hash = h->hash_table();
        // Chains run parallel to the symbol table, whose entry 0 is the null symbol, hence the
        // extra one. With three names n is 4, which takes 5 buckets, so the section holds 8 + 4 *
        // (5 + 4) = 44 bytes.
        const uint32_t n = static_cast<uint32_t>(names.size()) + 1;
        EXPECT_EQ(hash->chain_count(), n);
        EXPECT_EQ(hash->bucket_count(), ELF_SYMBOL_HASH::bucket_count_for(n));
        EXPECT_EQ(h->shdr()->sh_entsize, 4u);
        EXPECT_EQ(h->get_size(), 8 + 4 * (hash->bucket_count() + n));
        for (const std::string &nm : names) {
            OF_SYMBOL *s = hash->find(nm.c_str());
            ASSERT_NE(s, nullptr) << nm;
            EXPECT_EQ(std::string(s->name()), nm);
        }
        EXPECT_EQ(hash->find("missing"), nullptr);
        delete f;
        OBJECT_FILE *back = OBJECT_FILE::open((dir + "/h.o").c_str());
        ASSERT_NE(back, nullptr);
        ELF_SECTION *rh = static_cast<ELF_SECTION *>(back->get_section_table()->find_section(".hash"));
        ASSERT_NE(rh, nullptr);
        for (const std::string &nm : names) EXPECT_NE(rh->hash_table()->find(nm.c_str()), nullptr) << nm;
        delete back;
    }
}

TEST_F(ElfHashTest, FindsEverySymbolOfALinkerTable) {
    if (system("arm-none-eabi-ld --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cross tools not installed";
    write_file(dir + "/so.c", "int alpha(int x){return x+1;}\nint beta=3;\nint gamma_(void){return beta;}\n"
                              "int delta(void){return 4;}\nint epsilon[4];\n");
    // The sysv style is asked for outright because the test needs a .hash section, and a linker's
    // default may be another style.
    ASSERT_EQ(system(("arm-none-eabi-gcc -fPIC -O1 -c " + dir + "/so.c -o " + dir +
                      "/so.o && arm-none-eabi-ld "
                      "-shared --hash-style=sysv -o " +
                      dir + "/lib.so " + dir + "/so.o")
                         .c_str()),
              0);
    OBJECT_FILE *f = OBJECT_FILE::open((dir + "/lib.so").c_str());
    ASSERT_NE(f, nullptr);
    auto *h = static_cast<ELF_SECTION *>(f->get_section_table()->find_section(".hash"));
    ASSERT_NE(h, nullptr);
    ELF_SYMBOL_HASH *hash = h->hash_table();
    ASSERT_NE(hash->symbol_table(), nullptr);
    const uint32_t n = hash->symbol_table()->get_count();
    EXPECT_EQ(hash->chain_count(), n);
    int found = 0;
    // The linker enters the global symbols (those from sh_info on).
    for (uint32_t i = hash->symbol_table()->section()->sh_info(); i < n; i++) {
        OF_SYMBOL *s = hash->symbol_table()->get_symbol(i);
        ASSERT_NE(s, nullptr);
        // Compares pointers, so find must return the table's own symbol object and not merely one
        // of the same name.
        EXPECT_EQ(hash->find(s->name()), s) << s->name();
        found++;
    }
    // The five are alpha, beta, gamma_, delta and epsilon. The linker may add global symbols of
    // its own, so the count is a lower bound.
    EXPECT_GE(found, 5);
    MANAGED_FILE *mf = mf_open((dir + "/dump.txt").c_str(), "w");
    f->dump(mf);
    mf_close(mf);
    std::string text = read_file(dir + "/dump.txt");
    EXPECT_NE(text.find(" Symbol Hash Table in \".hash\"\n\n"), std::string::npos);
    EXPECT_NE(text.find("\"alpha\""), std::string::npos);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    delete f;
}

TEST_F(ElfHashTest, DamagedChainsEndAndAreReported) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    ELF_SECTION *h = make(f, {"one", "two"});
    ELF_SYMBOL_HASH *hash = h->hash_table();
    // nbucket 1, nchain 3; bucket 0 starts at 1, chain 1 -> 2 -> 1: a loop.
    const uint32_t loop[] = {1, 3, 1, 0, 2, 1};
    // With one bucket every name starts at symbol 1. A search for "absent" goes 1, 2 and back to
    // 1, so it ends only if the walk is bounded; "two" is met on the second step.
    h->raw_data()->write_bytes(loop, sizeof loop);
    EXPECT_EQ(hash->find("absent"), nullptr);
    EXPECT_NE(hash->find("two"), nullptr);
    std::string xml = print_to_string([&](FILE *out) {
        XMLGEN x(out);
        hash->dump_xml(x);
    });
    EXPECT_NE(xml.find("<bucket id='0x0'>"), std::string::npos) << xml;
    EXPECT_FALSE(f->has_error());
    // A chain that leaves the symbol table.
    const uint32_t beyond[] = {1, 3, 9, 0, 0, 0};
    h->raw_data()->clear();
    h->raw_data()->write_bytes(beyond, sizeof beyond);
    MANAGED_FILE *mf = mf_open((dir + "/dump.txt").c_str(), "w");
    hash->dump(mf);
    mf_close(mf);
    EXPECT_EQ(f->get_error(), OFE_CORRUPT);
    EXPECT_NE(std::string(f->get_error_message())
                  .find("symbol index 9 in \".hash\" is beyond the end of symbol table"),
              std::string::npos)
        << f->get_error_message();
    // Bucket counts larger than the section do not make the dumps walk them.
    f->clear_error();
    // The section is 12 bytes long. After the 8-byte header there is room for one word, so the
    // bucket count is cut from 0x7FFFFFFF to 1.
    const uint32_t huge[] = {0x7FFFFFFF, 3, 1};
    h->raw_data()->clear();
    h->raw_data()->write_bytes(huge, sizeof huge);
    EXPECT_EQ(hash->bucket_count(), 1u);
    delete f;
}

} // namespace

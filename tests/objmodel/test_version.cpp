// Version definitions and requirements: what is read from linker-made files, the shared
// index counter, encoding, lookups by index, and chains made to loop or overrun.
#include "elf/elf_hash.h"
#include "elf/elf_section.h"
#include "elf/elf_version.h"
#include "file_manager.h"
#include "test_support.h"

#include <string>
#include <vector>

namespace {

const std::string fixtures = std::string(TEST_BINARY_DIR) + "/fixtures/dyn/";

// Only prog is looked at and stands for the whole set. Without it the tests that need linker-made
// files skip instead of failing.
bool have_fixtures() { return !read_file(fixtures + "prog").empty(); }

// Precondition: f is an ELF file that has a section of this name. The static cast and the calls
// made on the result both count on it.
ELF_SECTION *section(OBJECT_FILE *f, const char *name) {
    return static_cast<ELF_SECTION *>(f->get_section_table()->find_section(name));
}

// Gives the test a scratch directory, which TearDown removes with all it holds, and installs the
// ELF back end before the test body opens or creates a file.
class VersionTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        dir = temp_path("ver");
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }
    std::string dir;
};

// The definitions of the library with a version script, as readelf -V lists them; the
// counter then stands past the highest index read.
TEST_F(VersionTest, DefinitionsReadFromALibrary) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    OBJECT_FILE *f = OBJECT_FILE::open((fixtures + "liba.so").c_str());
    ASSERT_NE(f, nullptr);
    ELF_VERDEF_TABLE *t = section(f, ".gnu.version_d")->verdef_table();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->get_count(), 3u);
    const struct {
        uint16_t index, flags;
        std::vector<std::string> names;
    } want[] = {{1, VER_FLG_BASE, {"liba.so"}}, {2, 0, {"LIBA_1.0"}}, {3, 0, {"LIBA_2.0", "LIBA_1.0"}}};
    // Entry 2 has two names: its own version first, then the one it builds on. The hash is that of
    // name 0, so the order of names matters.
    for (uint32_t i = 0; i < 3; i++) {
        ELF_VERDEF_ENTRY *e = t->get_entry(i);
        EXPECT_EQ(e->get_index(), want[i].index);
        EXPECT_EQ(e->get_flags(), want[i].flags);
        ASSERT_EQ(e->get_name_count(), want[i].names.size());
        for (uint32_t k = 0; k < e->get_name_count(); k++) EXPECT_EQ(e->get_name(k), want[i].names[k]);
        EXPECT_EQ(e->get_hash(), ELF_SYMBOL_HASH::elf_hash(e->get_name(0)));
    }
    EXPECT_EQ(t->find_by_index(0x8002), t->get_entry(1)) << "the hidden bit is ignored";
    // Entry 0 does carry index 1, yet the lookup gives null for it: 1 is the global index, and
    // 0xFF00 starts the reserved range.
    EXPECT_EQ(t->find_by_index(1), nullptr);
    EXPECT_EQ(t->find_by_index(0xFF00), nullptr);
    EXPECT_EQ(f->as_elf()->next_version_index(), 4u);
    // Indexes 1 to 3 were read, so the counter is at 4. Asking for it does not use it up, and the
    // new entry still gets 4.
    EXPECT_EQ(t->new_entry()->get_index(), 4u);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    delete f;
}

TEST_F(VersionTest, RequirementsReadFromALibraryAndAProgram) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    OBJECT_FILE *f = OBJECT_FILE::open((fixtures + "libb.so").c_str());
    ASSERT_NE(f, nullptr);
    ELF_VERNEED_TABLE *t = section(f, ".gnu.version_r")->verneed_table();
    ASSERT_EQ(t->get_count(), 1u);
    ELF_VERNEED_ENTRY *e = t->get_entry(0);
    EXPECT_STREQ(e->get_file(), "liba.so");
    ASSERT_EQ(e->get_aux_count(), 2u);
    EXPECT_STREQ(e->get_aux(0)->get_name(), "LIBA_1.0");
    EXPECT_EQ(e->get_aux(0)->get_other(), 3u);
    EXPECT_STREQ(e->get_aux(1)->get_name(), "LIBA_2.0");
    EXPECT_EQ(e->get_aux(1)->get_hash(), ELF_SYMBOL_HASH::elf_hash("LIBA_2.0"));
    // The table order is not the index order: LIBA_1.0 comes first but has index 3. The lookup
    // therefore has to compare the stored index, after taking the hidden bit off 0x8003, and
    // cannot use the position.
    EXPECT_EQ(t->find_aux_by_index(0x8003), e->get_aux(0));
    EXPECT_EQ(t->find_aux_by_index(2), e->get_aux(1));
    EXPECT_EQ(t->find_aux_by_index(1), nullptr);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    delete f;
    f = OBJECT_FILE::open((fixtures + "prog").c_str());
    ASSERT_NE(f, nullptr);
    t = section(f, ".gnu.version_r")->verneed_table();
    ASSERT_EQ(t->get_count(), 1u);
    EXPECT_STREQ(t->get_entry(0)->get_aux(0)->get_name(), "LIBA_2.0");
    delete f;
}

// New files: definitions take the counter from 1; requirements never take the global
// index 1, so in a file without definitions they start at 2.
TEST_F(VersionTest, NewVersionsTakeTheSharedCounter) {
    for (bool with_definitions : {false, true}) {
        SCOPED_TRACE(with_definitions ? "with definitions" : "requirements only");
        OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
        f->set_file_type(OFT_SHARED_OBJECT);
        OF_SECTION_TABLE *st = f->get_section_table();
        uint16_t next = 2;
        if (with_definitions) {
            ELF_VERDEF_TABLE *d =
                static_cast<ELF_SECTION *>(st->new_section(".gnu.version_d"))->verdef_table();
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->new_entry()->get_index(), 1u);
            EXPECT_EQ(d->new_entry()->get_index(), 2u);
            // The two definitions took 1 and 2, so the requirements go on with 3 and 4.
            next = 3;
        }
        ELF_VERNEED_TABLE *n = static_cast<ELF_SECTION *>(st->new_section(".gnu.version_r"))->verneed_table();
        ASSERT_NE(n, nullptr);
        ELF_VERNEED_ENTRY *r = n->new_entry();
        EXPECT_EQ(r->new_aux()->get_other(), next);
        EXPECT_EQ(r->new_aux()->get_other(), next + 1);
        delete f;
    }
}

// Encoded layout: records back to back, links 0 on the last record and name, no aux link
// for a definition without names; two requirements of two versions each take 48 bytes.
TEST_F(VersionTest, EncodingLaysTheRecordsOut) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    f->set_file_type(OFT_SHARED_OBJECT);
    OF_SECTION_TABLE *st = f->get_section_table();
    ELF_VERDEF_TABLE *d = static_cast<ELF_SECTION *>(st->new_section(".gnu.version_d"))->verdef_table();
    ELF_VERDEF_ENTRY *base = d->new_entry();
    base->add_flags(VER_FLG_BASE);
    base->add_name("libz.so");
    ELF_VERDEF_ENTRY *two = d->new_entry();
    two->add_name("Z_1");
    two->add_name("Z_0");
    // Z_0 moves up to the first place, and the hash has to follow it.
    two->remove_name(0);
    EXPECT_EQ(two->get_hash(), ELF_SYMBOL_HASH::elf_hash("Z_0")) << "the first name gives the hash";
    d->new_entry(); // no names
    ELF_VERNEED_TABLE *n = static_cast<ELF_SECTION *>(st->new_section(".gnu.version_r"))->verneed_table();
    for (const char *lib : {"liba.so", "libb.so"}) {
        ELF_VERNEED_ENTRY *r = n->new_entry();
        r->set_file(lib);
        r->new_aux()->set_name("V1");
        r->new_aux()->set_name("V2");
    }
    // Locking encodes the entries into the raw data of their sections, so the bytes below are read
    // only after it.
    ASSERT_EQ(d->set_state(OFS_LOCKED), 0);
    ASSERT_EQ(n->set_state(OFS_LOCKED), 0);
    DATA_MAP *dd = d->section()->raw_data();
    // A definition takes 20 bytes and each name 8. The three records hold one, one and no name,
    // which gives 28, 28 and 20 and starts them at 0, 28 and 56.
    ASSERT_EQ(dd->size(), 28u + 28u + 20u);
    // Both readers seek first, so the checks do not depend on where the last read left the map.
    auto word = [](DATA_MAP *m, uint32_t at) {
        m->seek(at);
        return m->UINT32_read();
    };
    auto half = [](DATA_MAP *m, uint32_t at) {
        m->seek(at);
        return m->UINT16_read();
    };
    EXPECT_EQ(half(dd, 6), 1u);        // vd_cnt
    EXPECT_EQ(word(dd, 16), 28u);      // vd_next
    EXPECT_EQ(word(dd, 28 + 12), 20u); // vd_aux
    EXPECT_EQ(word(dd, 56 + 12), 0u) << "no names, no aux link";
    EXPECT_EQ(half(dd, 56 + 6), 0u);
    EXPECT_EQ(word(dd, 56 + 16), 0u) << "last definition";
    ELF_STRING_TABLE *names = d->string_table();
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names->get_string(word(dd, 20)), "libz.so");
    DATA_MAP *nd = n->section()->raw_data();
    // A requirement takes 16 bytes and so does each version, so one with two versions is 16 + 32 =
    // 48 bytes and the second starts at 48.
    ASSERT_EQ(nd->size(), 96u);
    EXPECT_EQ(word(nd, 12), 48u);
    EXPECT_EQ(word(nd, 48 + 12), 0u);
    EXPECT_EQ(word(nd, 16 + 12), 16u) << "vna_next";
    EXPECT_EQ(word(nd, 32 + 12), 0u);
    EXPECT_STREQ(names->get_string(word(nd, 48 + 4)), "libb.so");
    EXPECT_EQ(n->section()->sh_link(), d->section()->sh_link()) << "both name their strings in .dynstr";
    delete f;
}

// Chains from the file that loop or leave the section end the walk with error 3; a copy of
// the damaged file still completes.
TEST_F(VersionTest, DamagedChainsAreBounded) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    // Offsets count from the section start. In def_loop, 0x2c is the next link of the record at
    // 0x1c, and 0xFFFFFFE4 is -28, which leads from 28 back to 0. In def_to_end, 0x5c is the exact
    // size of the section (28 + 28 + 36), where no record can start. The records and names fields
    // give how much is still read.
    const struct {
        const char *name, *file, *section;
        uint32_t at, value;
        int width;
        const char *message; // null: read without error
        uint32_t records, names;
    } cases[] = {
        {"def_loop", "liba.so", ".gnu.version_d", 0x2c, 0xFFFFFFE4u, 4,
         "the version definition records loop back to offset 0x0", 2, 2},
        {"def_overrun", "liba.so", ".gnu.version_d", 0x10, 0x1000, 4,
         "a version definition record at offset 0x1000 runs past the end", 1, 1},
        {"def_to_end", "liba.so", ".gnu.version_d", 0x10, 0x5c, 4, "at offset 0x5c runs past the end", 1, 1},
        {"name_loop", "liba.so", ".gnu.version_d", 0x58, 0xFFFFFFF8u, 4,
         "the version definition name records loop back to offset 0x4c", 3, 4},
        {"name_string", "liba.so", ".gnu.version_d", 0x14, 0x7fffff, 4,
         "names string 0x7fffff, beyond its string table", 3, 4},
        {"count_ffff", "liba.so", ".gnu.version_d", 0x06, 0xFFFF, 2, nullptr, 3, 4},
        {"need_loop", "libb.so", ".gnu.version_r", 0x2c, 0xFFFFFFF0u, 4,
         "the needed version records loop back to offset 0x10", 1, 2},
        {"need_overrun", "libb.so", ".gnu.version_r", 0x0c, 0x30, 4,
         "a version requirement record at offset 0x30 runs past the end", 1, 2},
        {"need_aux_far", "libb.so", ".gnu.version_r", 0x08, 0xFFFFFF00u, 4,
         "a needed version record at offset 0xffffff00 runs past", 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OBJECT_FILE *in = OBJECT_FILE::open((fixtures + c.file).c_str());
        ASSERT_NE(in, nullptr);
        // The file is opened once just to learn where the section starts. It is closed again
        // before the patched copy is written, and the fixture itself stays as it is.
        const uint32_t base = section(in, c.section)->get_file_offset();
        delete in;
        std::string bytes = read_file(fixtures + c.file);
        // Stores the low width bytes of the value, low byte first: 0x1000 in 4 bytes becomes 00 10
        // 00 00. Width 2 leaves the bytes after the half-word alone.
        for (int k = 0; k < c.width; k++) bytes[base + c.at + k] = static_cast<char>(c.value >> (8 * k));
        const std::string path = dir + "/" + c.name;
        write_file(path, bytes);
        OBJECT_FILE *f = OBJECT_FILE::open(path.c_str());
        ASSERT_NE(f, nullptr);
        ELF_SECTION *s = section(f, c.section);
        uint32_t records = 0, names = 0;
        // verdef_table() has to give null for a .gnu.version_r section, or the requirement cases
        // would never reach the second branch.
        if (ELF_VERDEF_TABLE *d = s->verdef_table()) {
            records = d->get_count();
            for (uint32_t i = 0; i < records; i++) names += d->get_entry(i)->get_name_count();
        } else if (ELF_VERNEED_TABLE *n = s->verneed_table()) {
            records = n->get_count();
            for (uint32_t i = 0; i < records; i++) names += n->get_entry(i)->get_aux_count();
        }
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(names, c.names);
        if (c.message) {
            EXPECT_EQ(f->get_error(), OFE_CORRUPT);
            // The table holds only a part of each message, so the text is searched for it.
            EXPECT_NE(std::string(f->get_error_message()).find(c.message), std::string::npos)
                << f->get_error_message();
        } else {
            // Only count_ffff comes here: a name link of 0 ends its list before the count of
            // 0xFFFF is used up, which is no error.
            EXPECT_FALSE(f->has_error()) << f->get_error_message();
        }
        f->write((path + ".out").c_str());
        // Getting here shows that writing ends even when the chain it was read from loops.
        delete f;
    }
}

// A requirement read with no versions keeps its aux link when written again.
TEST_F(VersionTest, RequirementWithoutVersionsKeepsItsAuxLink) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    OBJECT_FILE *in = OBJECT_FILE::open((fixtures + "libb.so").c_str());
    ASSERT_NE(in, nullptr);
    const uint32_t base = section(in, ".gnu.version_r")->get_file_offset();
    delete in;
    std::string bytes = read_file(fixtures + "libb.so");
    bytes[base + 2] = bytes[base + 3] = 0; // vn_cnt
    const std::string path = dir + "/nocnt";
    write_file(path, bytes);
    OBJECT_FILE *f = OBJECT_FILE::open(path.c_str());
    ASSERT_NE(f, nullptr);
    ELF_VERNEED_TABLE *t = section(f, ".gnu.version_r")->verneed_table();
    // The count of 0 wins over the version records that are still in the section, so the entry
    // reads with none.
    ASSERT_EQ(t->get_entry(0)->get_aux_count(), 0u);
    ASSERT_EQ(t->set_state(OFS_LOCKED), 0);
    DATA_MAP *d = t->section()->raw_data();
    // Only the fixed 16 bytes are left. Their link still says 16, the place where the first
    // version would stand, while a definition without names gets 0.
    ASSERT_EQ(d->size(), 16u);
    d->seek(8);
    EXPECT_EQ(d->UINT32_read(), 16u);
    delete f;
}

} // namespace
